#pragma once
// The control socket's operations on the running guard engine: each command is the
// engine's operation, with the window's refusals, and what the commands show is the
// engine's state, with what the engine's events told of each ban (how and when it was made).
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include "control/control_target.h"
#include "guard/guard_engine.h"
#include "guard/guard_events.h"
#include "settings/settings.h"

namespace control {

// What start-up found, for the status to say.
struct GuardFacts {
  std::string version;
  std::string folder;
  std::string firewallTable;             // the name of the installation's nftables table
  int changeWatchError = 0;              // why the kernel's change watch is not in use, or 0
  std::function<std::string()> metrics;  // the metrics' text, on the engine's thread
};

// What the fleet gives the commands: the lift on every host, its report (none while no
// fleet runs), and the settings to follow at a reload.
struct FleetHooks {
  // False when `text` is no address or prefix a fleet message may carry.
  std::function<bool(const std::string& text)> liftEverywhere;
  std::function<std::optional<FleetReport>()> report;
  std::function<void(const settings::Settings& loaded)> reload;
};

class EngineControl final : public ControlTarget, private guard::GuardObserver {
 public:
  using Clock = std::function<std::time_t()>;

  // Attaches to `engine`, which must outlive this object, until destroyed.
  EngineControl(
      guard::GuardEngine& engine, GuardFacts facts, Clock clock = [] { return std::time(nullptr); });
  ~EngineControl() override;
  EngineControl(const EngineControl&) = delete;
  EngineControl& operator=(const EngineControl&) = delete;

  StatusReport Status() override;
  std::vector<BanReport> Bans() override;
  Outcome Ban(const std::string& text) override;
  Outcome Unban(const std::string& text) override;
  // Refused while no fleet runs.
  Outcome UnbanEverywhere(const std::string& text) override;
  // unban --flota, the status and the reload reach the fleet through these.
  void UseFleet(FleetHooks fleet) { fleet_ = std::move(fleet); }
  Outcome Pause() override;
  Outcome Resume() override;
  // Config.ini read again as start-up reads it: a file start-up would refuse is refused with
  // the same reason and the settings in force stay; otherwise the engine runs on the new
  // values (the firewall's table made or taken away as Cortafuegos now says), with its bans,
  // counts and table kept, and the next tick looks at the table under the new rules.
  Outcome Reload() override;
  std::vector<TallyReport> Connections() override;
  std::string Metrics() override { return facts_.metrics(); }

 private:
  struct Made {
    BanHow how = BanHow::Unknown;
    std::time_t at = 0;
  };

  void OnBanMade(const guard::BanMade& ban) override;
  void OnBanLifted(const guard::BanLifted& lift) override;
  void OnBansRestored(const std::vector<guard::RestoredBan>& bans) override;
  void OnPaused() override;
  void OnResumed() override;

  guard::GuardEngine& engine_;
  const GuardFacts facts_;
  const Clock clock_;
  FleetHooks fleet_;
  std::time_t since_;
  // For each text on the ban list, how and when each of its entries was made, oldest first.
  std::unordered_map<std::string, std::deque<Made>> made_;
};

}  // namespace control
