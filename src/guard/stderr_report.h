#pragma once
// The guard's face on standard error, which a service manager's journal keeps: each new
// automatic ban as its log line after "velmora: ", and each cause of a lost log line or of
// a refused firewall update once (a flood bans hundreds of addresses a second).
#include <set>
#include <utility>

#include "guard/guard_events.h"

namespace guard {

class StderrReport final : public GuardObserver {
 public:
  void OnBanMade(const BanMade& ban) override;
  void OnLogWriteFailed(const LogWriteFailure& failure) override;
  void OnFirewallUpdateFailed(int error) override;

 private:
  std::set<std::pair<LogFailure::Step, int>> logFailuresTold_;
  std::set<int> firewallErrorsTold_;
};

}  // namespace guard
