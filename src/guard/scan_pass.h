#pragma once
#include "guard/guard_state.h"
#include "guard/guard_window.h"
#include "guard/pass_actions.h"

namespace guard {

// One scan pass over the table that the tick's change test has just fetched:
// copy, filter, cut blocked ports and banned addresses, tally, ban; after the walk, before
// the total line, the actions hear that the pass has ended (PassActions::PassEnded).
void RefreshList(GuardState& state, GuardWindow& window, PassActions& actions);

// The listeners of the table the last copy wrote (its LISTEN rows of both families) into
// `state`, as each pass finds them before it judges a row.
void FindListeners(GuardState& state);

}  // namespace guard
