#pragma once
// The fleet as the guard sees it, on the guard's thread: the link to the servers, the
// hand-off from its threads, and the fleet's bans held here. The guard's loop watches one
// descriptor and calls Wake when it is readable; nothing here runs on the guard's tick.
#include <cstdint>
#include <memory>
#include <string>

#include "fleet/ban_message.h"
#include "fleet/fleet_inbox.h"
#include "fleet/fleet_ledger.h"
#include "fleet/fleet_settings.h"
#include "platform/ip_address.h"

namespace fleet {

class NatsLink;

// What the fleet asks of the guard, on the guard's thread.
class FleetTarget {
 public:
  virtual ~FleetTarget() = default;
  // Bans `address` as the fleet's (banned by `host`), in the ban list and the kernel's set
  // at once. False when the guard will not: an address of IpsIgnoradas, the loopback, one
  // of the host's own, or one it has banned already.
  virtual bool BanFromFleet(const platform::IpAddress& address, const std::string& host) = 0;
  // Lifts the address's ban here, whoever made it: the fleet lifted it, or its time is up.
  virtual void LiftFromFleet(const platform::IpAddress& address) = 0;
  // A change of the link, said once: a line for the journal; `trouble` when the guard is
  // alone from now on (a warning), not when the link is up again.
  virtual void FleetSays(const std::string& line, bool trouble) = 0;
};

struct FleetStatus {
  bool connected = false;
  std::string server;           // connected: the server's URL
  std::string fault;            // not connected: the last reason
  std::size_t held = 0;         // the fleet's bans held here
  std::uint64_t taken = 0;      // fleet bans applied here since start
  std::uint64_t malformed = 0;  // messages dropped as malformed or oversized
  std::uint64_t dropped = 0;    // bans dropped at a cap (held, or waiting for the guard)
  std::uint64_t published = 0;  // this host's bans the servers have stored
  std::size_t unpublished = 0;  // this host's bans not yet stored (the servers out of reach)
};

class Fleet {
 public:
  // Starts the link; `target` must outlive the fleet.
  Fleet(const FleetSettings& settings, FleetTarget& target);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Readable when bans wait or a fleet ban's time is up: the guard's loop watches it.
  int WakeFd() const { return pollFd_; }
  // Takes what waits and ends what is due. `now`: seconds since 1970.
  void Wake(std::int64_t now);

  // This host banned `address` (not from the fleet): tell the fleet, for `holdSeconds`.
  void BanMade(const platform::IpAddress& address, BanKind kind, std::int64_t holdSeconds, std::int64_t now);
  // Lift `address` on every host of the fleet (and here).
  void LiftEverywhere(const platform::IpAddress& address, std::int64_t now);
  // The guard lifted `address` here (its clock, by hand): it is no longer the fleet's.
  void Lifted(const platform::IpAddress& address) { ledger_.Forget(address); }

  bool IsFleetBan(const platform::IpAddress& address) const { return ledger_.Holds(address); }
  // The host whose ban holds `address` here, if the fleet's.
  const std::string* HostOf(const platform::IpAddress& address) const { return ledger_.HostOf(address); }
  const std::string& Name() const { return settings_.name; }
  FleetStatus Status() const;

 private:
  void Apply(const BanMessage& message, std::int64_t now);
  void ArmExpiry();

  FleetSettings settings_;
  FleetTarget& target_;
  FleetInbox inbox_;
  FleetLedger ledger_;
  std::unique_ptr<NatsLink> link_;
  int timerFd_ = -1;
  int pollFd_ = -1;
  LinkState state_;
  std::uint64_t taken_ = 0;
  std::uint64_t full_ = 0;
};

}  // namespace fleet
