#pragma once
#include <span>

namespace platform {

// In a process started with raised privileges (a file capability or set-id: AT_SECURE),
// removes the environment variables through which Qt would load code from elsewhere.
// Must run before Qt starts. Does nothing in an ordinary process.
void ScrubEnvironmentIfPrivileged();

// The decision above, given the AT_SECURE value: removes every variable of
// CodeLoadingVariables() when `atSecure` is non-zero, nothing otherwise.
void ScrubEnvironmentFor(unsigned long atSecure);

// The names removed in a privileged process.
std::span<const char* const> CodeLoadingVariables();

}  // namespace platform
