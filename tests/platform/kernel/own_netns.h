#pragma once
// Network namespaces for the kernel tests that count TCP events: each test gets one of its
// own, so that nothing else on the host moves its table or its change counter. They have no
// name and go with their last thread or socket, so none is ever left behind.
#include <functional>

namespace platform::testing_support {

// Moves the calling thread into a new network namespace, its loopback up, with a TCP hash
// table of its own (a namespace otherwise shares the host's, and every dump walks the
// host's sockets). Threads it starts later are in it too. Needs CAP_SYS_ADMIN; throws
// std::runtime_error when a step fails.
void EnterOwnNetns();

// Runs `body` on a thread of its own in a namespace made by EnterOwnNetns; an exception
// thrown there (or by EnterOwnNetns) is thrown here.
void InOwnNetns(const std::function<void()>& body);

}  // namespace platform::testing_support
