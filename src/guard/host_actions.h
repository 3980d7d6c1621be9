#pragma once
// The pass's actions on the real host, each told to the engine's observers: a cut goes to
// the stack through the cutter, a balloon becomes an alert, a log line goes to log.txt in
// the program's folder, stamped with the local time, and the firewall's set follows the
// ban list.
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "guard/ban_set_sync.h"
#include "guard/guard_events.h"
#include "guard/pass_actions.h"
#include "platform/ban_firewall.h"

namespace guard {

class HostActions final : public PassActions {
 public:
  using LocalClock = std::function<std::tm()>;

  // `folder` holds log.txt; `events` hears every action and must outlive these actions;
  // `localTime` stamps the log's lines.
  HostActions(std::string folder, GuardObserver& events, LocalClock localTime = SystemLocalTime);

  void Cut(std::int32_t index, CutReason reason) override;
  void Balloon(const std::string& message, const std::string& title, std::int32_t iconType) override;
  // A log that cannot be written is not an error of the pass: the ban stands, the failure
  // is told, and the next ban tries again.
  void Log(const ModGetStack::ConnectionSlot& slot) override;
  // Keeps `firewall`'s set in step with the ban list, when one is in use. An update the
  // firewall refuses is told, and tried again at the next call.
  void EnforceBans(const TextList& banList) override;

  // From now on bans are also refused by `firewall` (which must outlive these actions),
  // or, given null, by cuts alone.
  void UseFirewall(platform::BanFirewall* firewall);

  // The local date and time these actions stamp with.
  std::tm LocalTime() const { return localTime_(); }

  // The system's local date and time.
  static std::tm SystemLocalTime();

 private:
  const std::string folder_;
  GuardObserver& events_;
  const LocalClock localTime_;
  std::unique_ptr<BanSetSync> banSet_;
};

}  // namespace guard
