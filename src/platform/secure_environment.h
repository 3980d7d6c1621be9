#pragma once

namespace platform {

// In a process started with raised privileges (a file capability or set-id: AT_SECURE),
// removes the environment variables through which Qt would load code from elsewhere.
// Must run before Qt starts. Does nothing in an ordinary process.
void ScrubEnvironmentIfPrivileged();

}  // namespace platform
