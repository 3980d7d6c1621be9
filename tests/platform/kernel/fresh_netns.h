#pragma once
// A network namespace of a test's own, with nothing of the host's in it: no interface
// but a loopback, no firewall table, no socket.
#include <functional>
#include <string>

namespace platform::testing_support {

// Runs `body` on a thread of its own that first moves into a new, empty network
// namespace and brings its loopback up. Sockets, firewall tables and interfaces made
// there vanish with the namespace when the thread ends, also when the process is
// killed. Rethrows what `body` throws; throws std::runtime_error if the namespace
// cannot be made.
void InFreshNetns(const std::function<void()>& body);

// Runs `command` through the shell in the calling thread's namespace (so, inside the
// body above: in the test's own) and returns what it wrote on standard output.
// Throws std::runtime_error when it cannot run or exits non-zero.
std::string Output(const std::string& command);

// Polls `done` every few milliseconds until it holds, for up to `seconds`; returns
// whether it did.
bool Eventually(const std::function<bool()>& done, int seconds = 10);

}  // namespace platform::testing_support
