#pragma once
// What the pass does when a pair reaches MaxConex.
#include <cstdint>

#include "guard/guard_state.h"
#include "guard/pass_actions.h"

namespace guard {

// Cuts the connection in slot `index` and says so in a balloon; its remote address (for an
// IPv6 one, the prefix it is counted under) goes on the ban list, and into the log, unless
// it already stands anywhere on that list.
void BanAction(GuardState& state, PassActions& actions, std::int32_t index);

}  // namespace guard
