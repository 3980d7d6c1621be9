#pragma once
// The pass's actions on the real host: a cut goes to the stack through the cutter, a
// balloon to the callback the window hands in, a log line to log.txt in the program's
// folder and to standard error, stamped with the local time.
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "guard/attack_log.h"
#include "guard/ban_set_sync.h"
#include "guard/pass_actions.h"
#include "platform/ban_firewall.h"

namespace guard {

class HostActions final : public PassActions {
 public:
  using BalloonSink =
      std::function<void(const std::string& message, const std::string& title, std::int32_t iconType)>;
  using LocalClock = std::function<std::tm()>;

  // `folder` holds log.txt; `balloon` must be callable for as long as the actions are used;
  // `localTime` stamps the log's lines.
  HostActions(std::string folder, BalloonSink balloon, LocalClock localTime = SystemLocalTime);

  void Cut(std::int32_t index) override;
  void Balloon(const std::string& message, const std::string& title, std::int32_t iconType) override;
  // A log that cannot be written is not an error of the pass: the ban stands, each cause of
  // a lost line is told once on standard error, and the next ban tries again. Either way
  // the line, without its CR, also goes to standard error after "velmora: ".
  void Log(const ModGetStack::ConnectionSlot& slot) override;
  // Keeps `firewall`'s set in step with the ban list, when one is in use. An update the
  // firewall refuses is tried again at the next call; each reason is told once on stderr.
  void EnforceBans(const TextList& banList) override;

  // From now on bans are also refused by `firewall` (which must outlive these actions),
  // or, given null, by cuts alone.
  void UseFirewall(platform::BanFirewall* firewall);

  // The system's local date and time.
  static std::tm SystemLocalTime();

 private:
  const std::string folder_;
  const BalloonSink balloon_;
  const LocalClock localTime_;
  AttackLog log_;
  std::unique_ptr<BanSetSync> banSet_;
  std::set<int> firewallErrorsTold_;
};

}  // namespace guard
