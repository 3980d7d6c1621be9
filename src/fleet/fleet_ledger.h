#pragma once
// The fleet's bans this host holds: which addresses, until when, and from which host. It
// decides what a message from the fleet does here (a new ban, a longer one, a lift, or
// nothing) and holds no more than its cap; the guard applies what it decides.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fleet/ban_message.h"
#include "platform/ip_address.h"

namespace fleet {

enum class Verdict {
  kBan,      // a new fleet ban: apply it
  kRenewed,  // held already; it now ends later (or as before)
  kLift,     // lift the address's ban here, whoever made it
  kStale,    // its time was up before it came
  kFull,     // the cap of fleet bans held is reached: dropped
};

class FleetLedger {
 public:
  explicit FleetLedger(std::size_t mostHeld) : mostHeld_(mostHeld) {}

  // What `message` does at `now` (seconds since 1970 here). A message dated in the future
  // (another host's clock ahead of ours) counts from now, so that no host's clock makes a
  // ban hold longer than it says.
  Verdict Take(const BanMessage& message, std::int64_t now);

  // The fleet bans whose time is up at `now`, forgotten here: lift them.
  std::vector<platform::IpAddress> Expire(std::int64_t now);
  // When the next fleet ban ends, if one is held.
  std::optional<std::int64_t> NextEnd() const;

  // The guard lifted the address or would not take it: it is no longer the fleet's here.
  void Forget(const platform::IpAddress& address);

  bool Holds(const platform::IpAddress& address) const { return held_.contains(address); }
  std::size_t Held() const { return held_.size(); }
  // The host whose message holds `address`, if it is held.
  const std::string* HostOf(const platform::IpAddress& address) const;

 private:
  struct Entry {
    std::int64_t end = 0;
    std::string host;
  };

  std::size_t mostHeld_;
  std::unordered_map<platform::IpAddress, Entry, platform::IpAddressHash> held_;
  // By end; an address's entry is found among those of its end.
  std::multimap<std::int64_t, platform::IpAddress> ends_;

  void EraseEnd(std::int64_t end, const platform::IpAddress& address);
};

}  // namespace fleet
