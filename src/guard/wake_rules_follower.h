#pragma once
// The stack's picture of what the pass would act on at once, kept in step with the engine:
// the settings in force and the addresses on the ban list, each told the moment it changes.
// With it a stack that watches the kernel can sleep through every change the pass would
// only count, and be woken for the others.
#include <string>
#include <unordered_map>
#include <vector>

#include "guard/guard_events.h"
#include "platform/ip_address.h"
#include "platform/tcp_stack.h"

namespace guard {

class WakeRulesFollower final : public GuardObserver {
 public:
  // `stack` must outlive the follower. Attach it to the engine before its first settings
  // and ban, so that it hears of every one.
  explicit WakeRulesFollower(platform::TcpStack& stack) : stack_(stack) {}

  void OnBanMade(const BanMade& ban) override;
  void OnBanLifted(const BanLifted& lift) override;
  void OnBansRestored(const std::vector<RestoredBan>& bans) override;
  void OnSettingsApplied(const SettingsInForce& settings) override;

 private:
  platform::TcpStack& stack_;
  // The address of each entry of the ban list that has one, and how many entries hold each
  // address: the stack hears of an address when its first entry comes and its last goes.
  // Hashed: a botnet brings tens of thousands of bans in a pass or two.
  std::unordered_multimap<std::string, platform::IpAddress> entries_;
  std::unordered_map<platform::IpAddress, int, platform::IpAddressHash> banned_;

  void Banned(const std::string& entry, const platform::IpAddress& address);
};

}  // namespace guard
