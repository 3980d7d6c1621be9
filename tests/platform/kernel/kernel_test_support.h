#pragma once
// Real sockets on loopback for the kernel tests: addresses picked at random so tests
// running side by side do not meet, descriptors closed by their owners.
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/tcp_stack.h"
#include "support/ci.h"

namespace platform::testing_support {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  int Release();
  void Reset();

 private:
  int fd_;
};

// A connection's identity in the table's byte order, with its table state.
struct Row {
  std::uint32_t state;
  std::uint32_t local_addr;
  std::uint16_t local_port;  // network order
  std::uint32_t remote_addr;
  std::uint16_t remote_port;  // network order
  auto operator<=>(const Row&) const = default;
};
std::string ToString(const Row& row);
std::string ToString(const std::vector<Row>& rows);

// 127.a.b.c with random a, b, c: a client address no other test is likely to use.
std::uint32_t RandomLoopbackAddress();  // network order
std::uint32_t Loopback();               // 127.0.0.1, network order

sockaddr_in Endpoint(std::uint32_t address, std::uint16_t port);
sockaddr_in LocalEndpoint(int fd);

// A listener bound to `address` on a port of the kernel's choice.
Fd Listen(std::uint32_t address);
// An IPv6 listener on [::] that also takes IPv4 clients, on a port of the kernel's choice.
Fd ListenDualStack();
std::uint16_t PortOf(int fd);  // network order
// A connection from `client` (port of the kernel's choice) to `server`.
Fd ConnectFrom(std::uint32_t client, const sockaddr_in& server);
Fd Accept(int listener);
// Makes closing `fd` send a reset, so that its connection leaves no TIME_WAIT row behind.
void ResetOnClose(int fd);

// The rows of a fetched table; the buffer goes back to the stack.
std::vector<Row> Fetch(TcpStack& stack, std::vector<std::uint32_t>* pids = nullptr, bool resolve = false);
// `ss -tanH`'s rows, IPv4-mapped addresses given as IPv4.
std::vector<Row> SsRows();
// The rows of `rows` between 127.0.0.1:`port` (network order) and one of `clients`, and
// the listener's own row, sorted: one test's sockets. A listener's port may be one that
// an earlier test's connections, still in TIME_WAIT, went to.
std::vector<Row> Between(std::vector<Row> rows, std::uint16_t port, const std::set<std::uint32_t>& clients);
bool Between(const Row& row, std::uint16_t port, const std::set<std::uint32_t>& clients);

bool HasCapability(int capability);
// Drops `capability` from this process's effective and permitted sets.
bool DropCapability(int capability);
// Runs `body` in a forked child and returns its exit status (or -1 if it did not exit).
int RunInChild(const std::function<int()>& body);

}  // namespace platform::testing_support

// Tests that need a capability skip when it is missing, unless they run in CI.
#define REQUIRE_CAPABILITY(cap) \
  REQUIRE_OR_SKIP(::platform::testing_support::HasCapability(cap), "needs " #cap)
