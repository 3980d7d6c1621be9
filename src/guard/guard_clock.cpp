#include "guard/guard_clock.h"

#include <exception>

#include "guard/connection_snapshot.h"
#include "guard/net_detect.h"
#include "guard/scan_pass.h"

namespace guard {

namespace {

// A pass is due when the host is online and its table changed, or a scan was asked for.
bool ScanDue(GuardState& state) {
  if (!NetDetect::IsOnline()) return false;
  if (!ModGetStack::TcpTableChanged() && !(state.ScanRequested && ModGetStack::TableHeld())) return false;
  state.ScanRequested = false;
  return true;
}

}  // namespace

void Timer1Tick(GuardState& state, GuardWindow& window, PassActions& actions) {
  // BanTicks of 0 or below: no ban expires by the clock, and the count stands still
  // rather than climb towards overflow.
  const bool bansExpire = state.BanTicks > 0;
  if (state.List1.Count() > 0 && bansExpire) ++state.BanTickCount;
  if (bansExpire && state.BanTickCount == state.BanTicks) {
    state.List1.RemoveAt(0);
    state.BanTickCount = 0;
  }

  if (state.Processing) return;
  if (ScanDue(state)) {
    try {
      RefreshList(state, window, actions);
    } catch (const std::exception&) {
      // The pass has ended and put Processing back; the next changed table starts a new one.
    }
  }
  // Once per tick that is not inside a pass: what the pass banned, an expiry and the
  // user's bans go to the host together.
  actions.EnforceBans(state.List1);
}

void Command2Click(GuardWindow& window) {
  if (window.Command2Caption() == "Pausa") {
    window.SetCommand2Caption("Seguir");
    window.SetTimer1Enabled(false);
  } else {
    window.SetCommand2Caption("Pausa");
    window.SetTimer1Enabled(true);
  }
}

}  // namespace guard
