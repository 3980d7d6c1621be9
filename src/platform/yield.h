#pragma once
// The yield: lets the window's pending events run in the middle of long work.
// The window installs the real one; until then, and in tests that install none, it does nothing.
#include <functional>

namespace platform {

void SetYield(std::function<void()> yield);
void Yield();

}  // namespace platform
