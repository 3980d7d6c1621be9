#include "guard/wake_rules_follower.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace guard {

void WakeRulesFollower::Banned(const platform::IpAddress& address) {
  if (++banned_[address] == 1) stack_.FollowBan(address, true);
}

void WakeRulesFollower::OnBanMade(const BanMade& ban) {
  if (ban.address) Banned(*ban.address);
}

void WakeRulesFollower::OnBansRestored(const std::vector<RestoredBan>& bans) {
  for (const RestoredBan& ban : bans)
    if (const std::optional<platform::IpAddress> address = AddressOfEntry(ban.text)) Banned(*address);
}

void WakeRulesFollower::OnBanLifted(const BanLifted& lift) {
  if (!lift.address) return;
  const auto entry = banned_.find(*lift.address);
  if (entry == banned_.end() || --entry->second > 0) return;
  banned_.erase(entry);
  stack_.FollowBan(*lift.address, false);
}

void WakeRulesFollower::OnSettingsApplied(const SettingsInForce& settings) {
  platform::UrgencyRules rules;
  rules.MaxConex = settings.maxConex;
  rules.BlockPorts = settings.blockPorts == 1;
  // The pass compares an entry's text with the port's decimal text: an entry that is not
  // a port written so ("07777", " 7777") allows no connection.
  for (const std::string& text : settings.allowedPorts) {
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error == std::errc{} && end == text.data() + text.size() && std::to_string(port) == text)
      rules.AllowedPorts.push_back(port);
  }
  stack_.FollowUrgency(rules);
}

}  // namespace guard
