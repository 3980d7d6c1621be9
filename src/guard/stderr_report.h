#pragma once
// The guard's face on standard error, which a service manager's journal keeps: each new
// automatic ban as its log line after "velmora: ", each cause of a lost log line once (a
// flood bans hundreds of addresses a second), and the firewall's failures and recoveries.
#include <set>
#include <utility>

#include "guard/guard_events.h"

namespace guard {

class StderrReport final : public GuardObserver {
 public:
  void OnBanMade(const BanMade& ban) override;
  void OnLogWriteFailed(const LogWriteFailure& failure) override;
  void OnFirewallFailed(int error) override;
  void OnFirewallRecovered() override;

 private:
  std::set<std::pair<LogFailure::Step, int>> logFailuresTold_;
};

}  // namespace guard
