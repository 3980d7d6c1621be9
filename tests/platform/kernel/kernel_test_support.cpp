#include "kernel_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

namespace platform::testing_support {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// "127.0.0.1:80", "[::ffff:127.0.0.1]:80", "*:80" or "[::]:80"; false for IPv6 proper.
bool ParseEndpoint(std::string text, std::uint32_t* address, std::uint16_t* port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string digits = text.substr(colon + 1);
  *port = digits == "*" ? 0 : htons(static_cast<std::uint16_t>(std::stoul(digits)));
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (host.rfind("::ffff:", 0) == 0) host = host.substr(7);
  if (host == "*") host = "0.0.0.0";
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

std::uint32_t SsState(const std::string& name) {
  static const std::pair<const char*, std::uint32_t> kStates[] = {
      {"ESTAB", kTcpEstablished},   {"SYN-SENT", kTcpSynSent},     {"SYN-RECV", kTcpSynReceived},
      {"FIN-WAIT-1", kTcpFinWait1}, {"FIN-WAIT-2", kTcpFinWait2},  {"TIME-WAIT", kTcpTimeWait},
      {"UNCONN", kTcpClosed},       {"CLOSE-WAIT", kTcpCloseWait}, {"LAST-ACK", kTcpLastAck},
      {"LISTEN", kTcpListen},       {"CLOSING", kTcpClosing}};
  for (const auto& [text, state] : kStates)
    if (name == text) return state;
  return 0;
}

}  // namespace

Fd::~Fd() { Reset(); }
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}
int Fd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}
void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ToString(const Row& row) {
  char local[INET_ADDRSTRLEN], remote[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &row.local_addr, local, sizeof local);
  inet_ntop(AF_INET, &row.remote_addr, remote, sizeof remote);
  std::ostringstream out;
  out << row.state << ' ' << local << ':' << ntohs(row.local_port) << ' ' << remote << ':'
      << ntohs(row.remote_port);
  return out.str();
}

std::string ToString(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& row : rows) text += ToString(row) + "\n";
  return text;
}

std::uint32_t RandomLoopbackAddress() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::uint32_t> octet(1, 254);
  return htonl(0x7F000000U | octet(random) << 16 | octet(random) << 8 | octet(random));
}

std::uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

sockaddr_in Endpoint(std::uint32_t address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = address;
  endpoint.sin_port = port;
  return endpoint;
}

sockaddr_in LocalEndpoint(int fd) {
  sockaddr_in endpoint{};
  socklen_t length = sizeof endpoint;
  Check(::getsockname(fd, reinterpret_cast<sockaddr*>(&endpoint), &length) == 0, "getsockname");
  return endpoint;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in6 endpoint{};
  socklen_t length = sizeof endpoint;
  Check(::getsockname(fd, reinterpret_cast<sockaddr*>(&endpoint), &length) == 0, "getsockname");
  return endpoint.sin6_port;  // at the same offset as sin_port
}

Fd Listen(std::uint32_t address) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Check(fd.get() >= 0, "socket");
  const sockaddr_in endpoint = Endpoint(address, 0);
  Check(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0, "bind");
  Check(::listen(fd.get(), SOMAXCONN) == 0, "listen");
  return fd;
}

Fd ListenDualStack() {
  Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Check(fd.get() >= 0, "socket");
  const int off = 0;
  Check(::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0, "IPV6_V6ONLY");
  sockaddr_in6 endpoint{};
  endpoint.sin6_family = AF_INET6;
  endpoint.sin6_addr = in6addr_any;
  Check(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0, "bind");
  Check(::listen(fd.get(), SOMAXCONN) == 0, "listen");
  return fd;
}

Fd ConnectFrom(std::uint32_t client, const sockaddr_in& server) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Check(fd.get() >= 0, "socket");
  const sockaddr_in local = Endpoint(client, 0);
  Check(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0, "bind");
  Check(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0, "connect");
  return fd;
}

Fd Accept(int listener) {
  Fd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  Check(fd.get() >= 0, "accept");
  return fd;
}

void ResetOnClose(int fd) {
  const linger reset{1, 0};
  Check(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0, "SO_LINGER");
}

std::vector<Row> Fetch(TcpStack& stack, std::vector<std::uint32_t>* pids, bool resolve) {
  std::uint8_t* table = nullptr;
  const int error = stack.AllocateAndGetTcpExTableFromStack(&table);
  if (error != 0) throw std::runtime_error(std::string("fetch: ") + std::strerror(error));
  if (resolve) stack.ResolveOwners(table);
  std::uint32_t count;
  std::memcpy(&count, table, sizeof count);
  std::vector<Row> rows;
  if (pids != nullptr) pids->clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    TcpExRow raw;
    std::memcpy(&raw, table + kTableHeaderBytes + i * kTableRowBytes, sizeof raw);
    EXPECT_EQ(raw.LocalPort >> 16, 0U);
    EXPECT_EQ(raw.RemotePort >> 16, 0U);
    rows.push_back(Row{raw.State, raw.LocalAddr, static_cast<std::uint16_t>(raw.LocalPort), raw.RemoteAddr,
                       static_cast<std::uint16_t>(raw.RemotePort)});
    if (pids != nullptr) pids->push_back(raw.ProcessId);
  }
  stack.FreeTable(table);
  return rows;
}

std::vector<Row> SsRows() {
  FILE* ss = ::popen("ss -tanH", "r");
  Check(ss != nullptr, "popen ss");
  std::vector<Row> rows;
  char line[512];
  while (std::fgets(line, sizeof line, ss) != nullptr) {
    std::istringstream fields(line);
    std::string state, receive_queue, send_queue, local, remote;
    if (!(fields >> state >> receive_queue >> send_queue >> local >> remote)) continue;
    Row row{SsState(state), 0, 0, 0, 0};
    if (ParseEndpoint(local, &row.local_addr, &row.local_port) &&
        ParseEndpoint(remote, &row.remote_addr, &row.remote_port))
      rows.push_back(row);
  }
  const int status = ::pclose(ss);
  if (status != 0) throw std::runtime_error("ss failed");
  return rows;
}

bool Between(const Row& row, std::uint16_t port, const std::set<std::uint32_t>& clients) {
  const auto client = [&](std::uint32_t address, std::uint16_t other_port) {
    return clients.contains(address) || (address == 0 && other_port == 0);
  };
  return (row.local_addr == Loopback() && row.local_port == port &&
          client(row.remote_addr, row.remote_port)) ||
         (row.remote_addr == Loopback() && row.remote_port == port && client(row.local_addr, 1));
}

std::vector<Row> Between(std::vector<Row> rows, std::uint16_t port, const std::set<std::uint32_t>& clients) {
  std::erase_if(rows, [&](const Row& row) { return !Between(row, port, clients); });
  std::sort(rows.begin(), rows.end());
  return rows;
}

namespace {
bool Capabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}
}  // namespace

bool HasCapability(int capability) {
  __user_cap_data_struct data[2]{};
  if (!Capabilities(data)) return false;
  return (data[capability / 32].effective >> (capability % 32)) & 1U;
}

bool DropCapability(int capability) {
  __user_cap_data_struct data[2]{};
  if (!Capabilities(data)) return false;
  const std::uint32_t bit = 1U << (capability % 32);
  data[capability / 32].effective &= ~bit;
  data[capability / 32].permitted &= ~bit;
  data[capability / 32].inheritable &= ~bit;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0 && !HasCapability(capability);
}

int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int status = 125;
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace platform::testing_support
