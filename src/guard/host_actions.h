#pragma once
// The pass's actions on the real host, each told to the engine's observers: the pass's cuts
// go to the stack as it asks for them, and are told when it has ended (see CutQueue); a
// balloon becomes an alert, a log line goes to log.txt in
// the program's folder, stamped with the local time, and the firewall's set follows the
// ban list.
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "guard/attack_log.h"
#include "guard/cut_queue.h"
#include "guard/firewall_keeper.h"
#include "guard/guard_events.h"
#include "guard/pass_actions.h"
#include "platform/ban_firewall.h"

namespace guard {

class HostActions final : public PassActions {
 public:
  using LocalClock = std::function<std::tm()>;

  // `folder` holds log.txt; `events` hears every action and must outlive these actions;
  // `localTime` stamps the log's lines.
  HostActions(const std::string& folder, GuardObserver& events, LocalClock localTime = SystemLocalTime);

  void Cut(std::int32_t index, CutReason reason) override;
  void Balloon(const std::string& message, const std::string& title, std::int32_t iconType) override;
  // A log that cannot be written is not an error of the pass: the ban stands, the failure
  // is told, and the next ban tries again. The file stays open until the pass ends.
  void Log(const ModGetStack::ConnectionSlot& slot, const std::string& address) override;
  // Keeps the firewall's set in step with the ban list, once it was started; while it is out
  // of use, tries again every few seconds (see FirewallKeeper). Failures and recoveries are
  // told.
  void EnforceBans(const TextList& banList) override;
  // Waits for the pass's cuts, and tells each; closes the log.
  void PassEnded() override;

  // From now on bans are also refused by `firewall` (which, like `own`, the host's addresses
  // that never reach its set, must outlive these actions), or, given null, by cuts alone.
  // `steady` times its retries.
  void UseFirewall(platform::BanFirewall* firewall, const platform::HostAddresses* own = nullptr,
                   FirewallKeeper::SteadyClock steady = std::chrono::steady_clock::now);
  // Makes the firewall's table with `banList` in its set: 0, or the errno that start-up says.
  // 0 also without a firewall.
  int StartFirewall(const TextList& banList);
  // Takes the firewall's table away, if it is there.
  void StopFirewall();
  // The firewall's set leaves out IPv6 prefixes holding an address of `spared` (see
  // BanSetSync::Spare); it must outlive these actions.
  void SpareFromFirewall(const AddressRanges* spared);
  // Where the firewall stands; out of use, with no error, without one.
  FirewallState Firewall() const;

  // The local date and time these actions stamp with.
  std::tm LocalTime() const { return localTime_(); }

  // The system's local date and time.
  static std::tm SystemLocalTime();

 private:
  GuardObserver& events_;
  const LocalClock localTime_;
  AttackLog log_;
  std::unique_ptr<FirewallKeeper> firewall_;
  const AddressRanges* spared_ = nullptr;
  CutQueue cuts_;
};

}  // namespace guard
