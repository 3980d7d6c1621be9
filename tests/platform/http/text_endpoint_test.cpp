#include "platform/http/text_endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/own_netns.h"

namespace {

platform::ListenAddress Loopback(std::uint16_t port) {
  platform::ListenAddress address;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::memcpy(&address.socket, &v4, sizeof v4);
  address.length = sizeof v4;
  return address;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    ADD_FAILURE() << std::strerror(errno);
  return fd;
}

// Everything the server sends until it closes, or until 5 s pass without a byte.
std::string ReadToClose(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string Ask(int port, const std::string& request) {
  const int fd = Connect(port);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply = ReadToClose(fd);
  ::close(fd);
  return reply;
}

class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(endpoint_.Start(Loopback(0), "/metrics", "text/plain; version=0.0.4; charset=utf-8",
                              [this] {
                                renderedOn_ = std::this_thread::get_id();
                                ++renders_;
                                return std::string("velmora_paused 0\n");
                              }),
              0);
    ASSERT_NE(endpoint_.Port(), 0);
  }
  platform::TextEndpoint endpoint_;
  std::atomic<std::thread::id> renderedOn_{};
  std::atomic<int> renders_{0};
};

struct Exchange {
  const char* name;
  std::string request;
  const char* statusLine;
  const char* contains;  // in the head or the body
  bool rendered;
};

class EndpointAnswers : public Endpoint, public ::testing::WithParamInterface<Exchange> {};

TEST_P(EndpointAnswers, TheRequest) {
  const Exchange& c = GetParam();
  const std::string reply = Ask(endpoint_.Port(), c.request);
  EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine) << reply;
  EXPECT_NE(reply.find(c.contains), std::string::npos) << reply;
  EXPECT_EQ(renders_.load() > 0, c.rendered);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, EndpointAnswers,
    ::testing::Values(
        Exchange{"Get", "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
                 "\r\n\r\nvelmora_paused 0\n", true},
        Exchange{"TypeTold", "GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK",
                 "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n", true},
        Exchange{"Head", "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
                 "Content-Length: 17\r\n", true},
        Exchange{"OtherPath", "GET /metricsx HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                 "HTTP/1.1 404 Not Found", "Not found", false},
        Exchange{"Root", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found",
                 "Not found", false},
        Exchange{"Post",
                 "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
                 "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD", false},
        Exchange{"Garbage", "\x01\x02 nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request", "", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Endpoint, RendersOnItsOwnThread) {
  Ask(endpoint_.Port(), "GET /metrics HTTP/1.0\r\n\r\n");
  EXPECT_EQ(renders_.load(), 1);
  EXPECT_NE(renderedOn_.load(), std::this_thread::get_id());
}

// A head that never ends costs a bounded buffer: the connection is refused and closed, and
// the next scrape is answered.
TEST_F(Endpoint, AHeadPastItsRoomIsRefusedAndOthersServed) {
  const int fd = Connect(endpoint_.Port());
  const std::string line = "GET /metrics HTTP/1.1\r\nX: " + std::string(64 * 1024, 'a');
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  const std::string reply = ReadToClose(fd);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 431", 0) == 0 || reply.rfind("HTTP/1.1 414", 0) == 0 || reply.empty(), true)
      << reply.substr(0, 80);
  EXPECT_EQ(renders_.load(), 0);
  EXPECT_EQ(Ask(endpoint_.Port(), "GET /metrics HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// Clients that connect and say nothing hold at most a few connections each, and only for the
// idle time: the connection past the limit is closed unanswered, and once the idle ones are
// dropped a scrape is answered again.
TEST_F(Endpoint, IdleClientsHoldBoundedConnectionsForABoundedTime) {
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(Connect(endpoint_.Port()));
  const std::string refused = Ask(endpoint_.Port(), "GET /metrics HTTP/1.0\r\n\r\n");
  EXPECT_EQ(refused, "") << "a fifth connection from one client was served";
  EXPECT_TRUE(support::Eventually(
      [&] { return Ask(endpoint_.Port(), "GET /metrics HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 200 OK", 0) == 0; },
      15));
  for (const int fd : idle) {
    char byte = 0;
    EXPECT_EQ(::read(fd, &byte, 1), 0) << "an idle connection was kept past the idle time";
    ::close(fd);
  }
}

TEST(TextEndpoint, ServesOnIPv6Loopback) {
  platform::ListenAddress address;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  std::memcpy(&address.socket, &v6, sizeof v6);
  address.length = sizeof v6;
  platform::TextEndpoint endpoint;
  const int error = endpoint.Start(address, "/metrics", "text/plain", [] { return std::string("v6\n"); });
  if (error == EADDRNOTAVAIL || error == EAFNOSUPPORT) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(error, 0) << std::strerror(error);
  v6.sin6_port = htons(static_cast<std::uint16_t>(endpoint.Port()));
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&v6), sizeof v6), 0) << std::strerror(errno);
  const std::string request = "GET /metrics HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const std::string reply = ReadToClose(fd);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
  EXPECT_EQ(reply.substr(reply.size() - 3), "v6\n");
}

TEST(TextEndpoint, SaysWhyItCannotListen) {
  platform::TextEndpoint first;
  ASSERT_EQ(first.Start(Loopback(0), "/m", "text/plain", [] { return std::string(); }), 0);
  platform::TextEndpoint second;
  EXPECT_EQ(second.Start(Loopback(static_cast<std::uint16_t>(first.Port())), "/m", "text/plain",
                         [] { return std::string(); }),
            EADDRINUSE);
  EXPECT_EQ(second.Port(), 0);
}

// Stopped, it listens no more: the port is free for another start.
TEST(TextEndpoint, StopFreesThePort) {
  platform::TextEndpoint endpoint;
  ASSERT_EQ(endpoint.Start(Loopback(0), "/m", "text/plain", [] { return std::string("x"); }), 0);
  const auto port = static_cast<std::uint16_t>(endpoint.Port());
  endpoint.Stop();
  platform::TextEndpoint again;
  EXPECT_EQ(again.Start(Loopback(port), "/m", "text/plain", [] { return std::string("x"); }), 0);
}

}  // namespace
