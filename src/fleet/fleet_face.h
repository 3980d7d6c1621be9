#pragma once
// The fleet as a face of the guard engine, on the engine's thread: this host's bans go out
// to the fleet, the fleet's come in through the engine's own operations, marked as the
// fleet's, and are never sent out again.
#include <cstdio>
#include <memory>
#include <string>

#include "fleet/fleet.h"
#include "fleet/fleet_settings.h"
#include "guard/guard_engine.h"
#include "guard/guard_events.h"
#include "platform/host_addresses.h"
#include "settings/settings.h"

namespace fleet {

// The fleet's keys as the settings file gave them.
FleetKeys FleetKeysOf(const settings::Settings& loaded);

class FleetFace final : public guard::GuardObserver, public FleetTarget {
 public:
  // Attaches to `engine` and starts the link. `own` (may be null: none known) tells the
  // host's own addresses, which no fleet ban touches; `journal` takes the fleet's lines.
  FleetFace(guard::GuardEngine& engine, const platform::HostAddresses* own, const FleetSettings& settings,
            std::FILE* journal);
  ~FleetFace() override;
  FleetFace(const FleetFace&) = delete;
  FleetFace& operator=(const FleetFace&) = delete;

  // The fleet's settings checked, each fault told once on `journal`; the face when Flota
  // names servers and nothing is wrong, else none.
  static std::unique_ptr<FleetFace> Start(guard::GuardEngine& engine, const platform::HostAddresses* own,
                                          const settings::Settings& loaded, const std::string& folder,
                                          std::FILE* journal);

  // The loop watches this and calls Wake when it is readable.
  int WakeFd() const { return fleet_.WakeFd(); }
  void Wake();

  // Lifts `text` (an address or prefix) here and on every host of the fleet. False when it
  // is no address a fleet message may carry.
  bool LiftEverywhere(const std::string& text);
  bool IsFleetBan(const std::string& text) const;
  // The fleet name of the host whose ban `text` is here, or the empty text.
  std::string FleetHostOf(const std::string& text) const;
  FleetStatus Status() const { return fleet_.Status(); }

  // The engine's events: this host's bans go out; a lifted one is the fleet's no more.
  void OnBanMade(const guard::BanMade& ban) override;
  void OnBanLifted(const guard::BanLifted& lift) override;

  // What the fleet asks of the engine.
  bool BanFromFleet(const platform::IpAddress& address, const std::string& host) override;
  void LiftFromFleet(const platform::IpAddress& address) override;
  void FleetSays(const std::string& line, bool trouble) override;

 private:
  std::int64_t HoldOfNewBan();

  guard::GuardEngine& engine_;
  const platform::HostAddresses* own_;
  std::FILE* journal_;
  Fleet fleet_;
};

}  // namespace fleet
