#include "guard/guard_clock.h"

#include <exception>

#include "guard/connection_snapshot.h"
#include "guard/net_detect.h"
#include "guard/scan_pass.h"

namespace guard {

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
  if (!NetDetect::IsOnline()) return;
  if (!ModGetStack::TcpTableChanged() && !(state.ScanRequested && ModGetStack::TableHeld())) return;
  state.ScanRequested = false;
  try {
    RefreshList(state, window, actions);
  } catch (const std::exception&) {
    // The pass has ended and put Processing back; the next changed table starts a new one.
  }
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
