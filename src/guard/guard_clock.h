#pragma once
#include "guard/guard_state.h"
#include "guard/guard_window.h"
#include "guard/pass_actions.h"

namespace guard {

// Timer1's tick: ban expiry, then maybe a scan pass.
void Timer1Tick(GuardState& state, GuardWindow& window, PassActions& actions);

// Command2's click: pause or resume the clock, by the button's caption.
void Command2Click(GuardWindow& window);

}  // namespace guard
