#pragma once
// Network namespaces of a test's own, for the tests and benchmarks that watch the kernel's
// TCP table, its change counter or its firewall: nothing else on the host moves them.
// They have no name and go with their last thread or socket, so none is ever left behind,
// also when the process is killed.
#include <functional>
#include <string>

namespace support {

// Moves the calling thread into a new network namespace, its loopback up, with a TCP hash
// table of its own (a namespace otherwise shares the host's, and every dump walks the
// host's sockets). Threads it starts later are in it too. Needs CAP_SYS_ADMIN; throws
// std::runtime_error when a step fails.
void EnterOwnNetns();

// Runs `body` on a thread of its own in a namespace made by EnterOwnNetns; an exception
// thrown there (or by EnterOwnNetns) is thrown here.
void InOwnNetns(const std::function<void()>& body);

// Runs `command` through the shell in the calling thread's namespace (so, inside the
// body above: in the test's own) and returns what it wrote on standard output and error.
// Throws std::runtime_error when it cannot run or exits non-zero.
std::string Output(const std::string& command);

// Polls `done` every few milliseconds until it holds, for up to `seconds`; returns
// whether it did.
bool Eventually(const std::function<bool()>& done, int seconds = 10);

}  // namespace support
