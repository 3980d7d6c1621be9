#include "platform/http/listen_address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

struct Accepted {
  const char* text;
  int family;
  const char* address;
  int port;
};

class ListenAddressAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(ListenAddressAccepted, GivesTheSocketAddress) {
  const Accepted& c = GetParam();
  const auto parsed = platform::ParseListenAddress(c.text);
  ASSERT_TRUE(parsed.has_value()) << c.text;
  ASSERT_EQ(parsed->family(), c.family);
  char text[INET6_ADDRSTRLEN] = {};
  if (c.family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&parsed->socket);
    EXPECT_EQ(parsed->length, sizeof(sockaddr_in));
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    EXPECT_EQ(ntohs(v4->sin_port), c.port);
  } else {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&parsed->socket);
    EXPECT_EQ(parsed->length, sizeof(sockaddr_in6));
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    EXPECT_EQ(ntohs(v6->sin6_port), c.port);
  }
  EXPECT_STREQ(text, c.address);
  EXPECT_EQ(parsed->text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Forms, ListenAddressAccepted,
                         ::testing::Values(Accepted{"127.0.0.1:9464", AF_INET, "127.0.0.1", 9464},
                                           Accepted{"0.0.0.0:1", AF_INET, "0.0.0.0", 1},
                                           Accepted{"10.200.250.1:65535", AF_INET, "10.200.250.1", 65535},
                                           Accepted{"[::1]:9464", AF_INET6, "::1", 9464},
                                           Accepted{"[2001:DB8::7]:80", AF_INET6, "2001:db8::7", 80},
                                           Accepted{"[::]:8080", AF_INET6, "::", 8080}));

class ListenAddressRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(ListenAddressRefused, IsNoAddress) {
  EXPECT_FALSE(platform::ParseListenAddress(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Forms, ListenAddressRefused,
                         ::testing::Values("", "127.0.0.1", "127.0.0.1:", ":9464", "127.0.0.1:0",
                                           "127.0.0.1:65536", "127.0.0.1:09464", "127.0.0.1:94a4",
                                           "127.0.0.1:+80", " 127.0.0.1:80", "127.0.0.1:80 ", "localhost:80",
                                           "127.1:80", "127.0.0.01:80", "::1:9464", "[::1]", "[::1]:",
                                           "[127.0.0.1]:80", "[::ffff:10.0.0.1]:80", "[fe80::1%eth0]:80",
                                           "10.0.0.0/8:80", "[::1]/128:80", "[[::1]]:80"));

}  // namespace
