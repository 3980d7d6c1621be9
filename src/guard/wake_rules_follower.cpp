#include "guard/wake_rules_follower.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace guard {

void WakeRulesFollower::Banned(const std::string& entry, const platform::IpAddress& address) {
  entries_.emplace(entry, address);
  if (++banned_[address] == 1) stack_.FollowBan(address, true);
}

void WakeRulesFollower::OnBanMade(const BanMade& ban) {
  if (ban.address) Banned(ban.text, *ban.address);
}

void WakeRulesFollower::OnBansRestored(const std::vector<RestoredBan>& bans) {
  for (const RestoredBan& ban : bans)
    if (const std::optional<platform::IpAddress> address = AddressOfEntry(ban.text))
      Banned(ban.text, *address);
}

// By the entry's text: the address the ban was made for, whatever the lift makes of the text.
void WakeRulesFollower::OnBanLifted(const BanLifted& lift) {
  const auto entry = entries_.find(lift.text);
  if (entry == entries_.end()) return;
  const platform::IpAddress address = entry->second;
  entries_.erase(entry);
  const auto held = banned_.find(address);
  if (held == banned_.end() || --held->second > 0) return;
  banned_.erase(held);
  stack_.FollowBan(address, false);
}

void WakeRulesFollower::OnSettingsApplied(const SettingsInForce& settings) {
  platform::UrgencyRules rules;
  rules.MaxConex = settings.maxConex;
  rules.BlockPorts = settings.blockPorts == 1;
  rules.Ipv6Prefix = settings.ipv6Prefix;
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
