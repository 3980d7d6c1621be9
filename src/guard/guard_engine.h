#pragma once
// The guard engine: the guard's state (the lists, the settings in force, the counters), the
// clock's tick with its expiry and scan passes, the actions of a pass, the firewall's set
// that follows the ban list, and which new connections are urgent. Its faces (the window,
// the tray, standard error, and any other) call its operations and attach as observers.
//
// Everything runs on one thread, the engine's: operations, the tick and the events. A pass
// yields (platform::Yield) and so may run operations and ticks of that thread nested inside
// it; those change the lists at once, and the firewall follows when the pass has ended.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "guard/connection_urgency.h"
#include "guard/firewall_keeper.h"
#include "guard/guard_events.h"
#include "guard/guard_settings.h"
#include "guard/guard_state.h"
#include "guard/guard_window.h"
#include "guard/host_actions.h"
#include "guard/tick_clock.h"
#include "platform/ban_firewall.h"
#include "platform/host_addresses.h"

namespace guard {

// Why an operation did nothing.
enum class Refusal {
  None,
  Empty,          // a ban of no text
  Ignored,        // a ban of an address of IpsIgnoradas
  NotListed,      // an unban of an entry the ban list does not hold
  AlreadyPaused,  // a pause while paused
  NotPaused,      // a resume while running
};

struct Result {
  Refusal refusal = Refusal::None;
  explicit operator bool() const { return refusal == Refusal::None; }
};

// What the guard is doing, as a face shows it.
struct Status {
  bool settingsApplied = false;
  bool paused = false;
  bool passRunning = false;
  std::int32_t maxConex = 0;
  std::int32_t banTicks = 0;
  std::int32_t banTickCount = 0;
  std::vector<std::string> bans;  // oldest first: the next to expire
  std::int32_t connections = 0;   // rows of the last table fetched
  bool firewallInUse = false;
  int firewallError = 0;  // why the firewall is out of use (its last failure), or 0
  // Since when the firewall is in use, or out of it; the epoch before a start.
  std::chrono::system_clock::time_point firewallSince{};
};

class GuardEngine {
 public:
  // `folder` holds log.txt; `localTime` stamps its lines and the bans.
  explicit GuardEngine(const std::string& folder,
                       HostActions::LocalClock localTime = HostActions::SystemLocalTime);
  GuardEngine(const GuardEngine&) = delete;
  GuardEngine& operator=(const GuardEngine&) = delete;

  // `observer` hears every event from now on; it must stay alive until detached.
  void Attach(GuardObserver& observer) { observers_.Attach(observer); }
  void Detach(GuardObserver& observer) { observers_.Detach(observer); }

  // The firewall that refuses banned addresses, once StartFirewall has made its table; it
  // must outlive the engine. Without one, bans hold by cuts alone.
  // `steady` times the retries of a firewall out of use.
  void UseFirewall(platform::BanFirewall* firewall,
                   FirewallKeeper::SteadyClock steady = std::chrono::steady_clock::now);
  // Makes the firewall's table afresh (a table left by a copy that was killed goes first);
  // from then on its set follows the ban list. Returns 0, or the errno that says why bans
  // hold by cuts alone for now: the ticks try again every few seconds, and tell when it
  // works (OnFirewallRecovered). 0 also without a firewall.
  int StartFirewall();
  // Takes the firewall's table away, if it is there.
  void StopFirewall();

  // The host's own addresses, which the guard passes over like the loopback's and never
  // puts in the firewall's set; `host` must outlive the engine. Without them only the
  // loopback's and a row's own local address are the host's. Set before UseFirewall. They
  // are refreshed after each fetch that starts a pass.
  void UseHostAddresses(platform::HostAddresses* host) {
    host_ = host;
    state_.Host = host;
  }

  // From now on the guard runs on `settings`. No tick does anything before the first call:
  // a pass with MaxConex 0 would ban every address with two connections.
  void ApplySettings(GuardSettings settings);

  // Puts `text` on the ban list as given: an address (whose open connections are cut at the
  // next tick that may scan, and which the firewall refuses from now on) or any other text,
  // which stays on the list only. Refused for an empty text and an address of IpsIgnoradas.
  Result Ban(std::string_view text, BanKind kind = BanKind::ByHand);
  // Takes every entry equal to `text` off the ban list.
  Result Unban(std::string_view text, LiftKind kind = LiftKind::ByHand);
  // Takes row `row` of the ban list off it (the window's selected row).
  Result UnbanRow(int row);

  // Puts `bans` (oldest first) on the ban list as an earlier run left them, and the clock's
  // count at `banTickCount`: at start, once the settings are applied. No log line or
  // balloon, one OnBansRestored with those put back; an address of IpsIgnoradas, or one
  // listed already, is left out. Their open connections are cut at the next tick that may
  // scan, and the firewall refuses them from now on. Returns how many were put on the list.
  std::size_t RestoreBans(const std::vector<RestoredBan>& bans, std::int32_t banTickCount);

  // Stops the clock: no tick expires a ban or runs a pass until Resume. The ban list and the
  // firewall's set still change together at once.
  Result Pause();
  Result Resume();
  bool IsPaused() const { return paused_; }
  // Whether the firewall's table was made and its set follows the ban list.
  bool FirewallInUse() const { return actions_.Firewall().inUse; }
  // Where the firewall stands, and how long the updates of its set took.
  FirewallState Firewall() const { return actions_.Firewall(); }

  // The clock's tick, every 10 ms: the oldest ban's expiry, then, outside a pass, a pass when
  // the table changed or a ban by hand asked for one, and the firewall brought in step.
  void Tick() { Tick(1); }
  // `ticks` ticks at once, for a clock that slept through the ones nothing could change:
  // the expiry of each in turn, then what a tick does after it.
  void Tick(int ticks);
  // Brings the firewall in step with the ban list, and tries one out of use again when it is
  // time, as each tick does: while paused no tick runs, and the bans stand on the firewall
  // alone, so the clock's driver calls this instead.
  void FollowFirewall() { EnforceNow(); }
  // A clock that sleeps through ticks, or null for one that delivers each (the default): the
  // ticks that fell due since it last counted count before each operation, as they would
  // have before the change, and the status shows them. It must outlive its use.
  void UseSleepingClock(TickClock* clock) { clock_ = clock; }

  Status Snapshot() const;

  // Between the two, bans and unbans leave the firewall to the release, which brings it in
  // step once for all of them: a face that makes thousands in a row (the fleet) pays one
  // update, not one for each. Holds nest; the list changes at once either way.
  void HoldFirewall() { ++firewallHolds_; }
  void ReleaseFirewall();

  // The state itself, for the window's views and for tests.
  GuardState& State() { return state_; }
  // Which new connections a pass would act on at once, asked of the state as it is then.
  const platform::ConnectionUrgency& Urgency() const { return urgency_; }

 private:
  // The pass's total line, as an event.
  class TotalLine final : public GuardWindow {
   public:
    explicit TotalLine(GuardObserver& events) : events_(events) {}
    void SetLabel1Caption(const std::string& caption) override;

   private:
    GuardObserver& events_;
  };

  bool ScanDue();
  void ExpireByClock();
  // The ticks a sleeping clock owes, counted.
  void CatchUp();
  void Lift(int row, LiftKind kind);
  // Brings the firewall in step with the ban list, unless a pass is running or a face holds
  // it: it does so when the pass ends or the hold is released, all at once.
  void EnforceNow();

  GuardState state_;
  platform::HostAddresses* host_ = nullptr;
  ObserverList observers_;
  HostActions actions_;
  TotalLine totalLine_;
  GuardUrgency urgency_;
  bool settingsApplied_ = false;
  bool paused_ = false;
  int firewallHolds_ = 0;
  TickClock* clock_ = nullptr;
};

}  // namespace guard
