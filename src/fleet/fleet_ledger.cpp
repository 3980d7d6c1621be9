#include "fleet/fleet_ledger.h"

#include <algorithm>

namespace fleet {

void FleetLedger::EraseEnd(std::int64_t end, const platform::IpAddress& address) {
  const auto [first, last] = ends_.equal_range(end);
  for (auto it = first; it != last; ++it) {
    if (it->second == address) {
      ends_.erase(it);
      return;
    }
  }
}

Verdict FleetLedger::Take(const BanMessage& message, std::int64_t now) {
  if (message.kind == BanKind::kLifted) {
    Forget(message.address);
    return Verdict::kLift;
  }
  const std::int64_t end = std::min(message.when, now) + message.holdSeconds;
  if (end <= now) return Verdict::kStale;
  const auto found = held_.find(message.address);
  if (found != held_.end()) {
    if (end > found->second.end) {
      EraseEnd(found->second.end, message.address);
      ends_.emplace(end, message.address);
      found->second = {end, message.host};
    }
    return Verdict::kRenewed;
  }
  if (held_.size() >= mostHeld_) return Verdict::kFull;
  held_.emplace(message.address, Entry{end, message.host});
  ends_.emplace(end, message.address);
  return Verdict::kBan;
}

std::vector<platform::IpAddress> FleetLedger::Expire(std::int64_t now) {
  std::vector<platform::IpAddress> due;
  while (!ends_.empty() && ends_.begin()->first <= now) {
    due.push_back(ends_.begin()->second);
    held_.erase(ends_.begin()->second);
    ends_.erase(ends_.begin());
  }
  return due;
}

std::optional<std::int64_t> FleetLedger::NextEnd() const {
  if (ends_.empty()) return std::nullopt;
  return ends_.begin()->first;
}

void FleetLedger::Forget(const platform::IpAddress& address) {
  const auto found = held_.find(address);
  if (found == held_.end()) return;
  EraseEnd(found->second.end, address);
  held_.erase(found);
}

const std::string* FleetLedger::HostOf(const platform::IpAddress& address) const {
  const auto found = held_.find(address);
  return found == held_.end() ? nullptr : &found->second.host;
}

}  // namespace fleet
