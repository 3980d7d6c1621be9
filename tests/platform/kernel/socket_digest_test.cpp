#include "platform/kernel/socket_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

struct Socket {
  std::uint32_t low, high;
  std::uint8_t state;
};

SocketDigest DigestOf(const std::vector<Socket>& sockets) {
  SocketDigest digest;
  for (const Socket& s : sockets) digest.Add(s.low, s.high, s.state);
  return digest;
}

// Three timewait sockets and a request socket, as a probe would find them.
const std::vector<Socket> kFound = {{41, 0, 6}, {42, 0, 6}, {43, 0, 5}, {7, 1, 12}};

struct Change {
  std::string name;
  std::vector<Socket> sockets;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class SocketDigestChanges : public ::testing::TestWithParam<Change> {};

TEST_P(SocketDigestChanges, DifferFromTheSocketsAsFound) {
  EXPECT_FALSE(DigestOf(GetParam().sockets) == DigestOf(kFound));
}

INSTANTIATE_TEST_SUITE_P(Probes, SocketDigestChanges,
                         ::testing::Values(
                             // a timewait socket of an orphaned FIN_WAIT2 connection that got its FIN
                             Change{"StateMoved", {{41, 0, 6}, {42, 0, 6}, {43, 0, 6}, {7, 1, 12}}},
                             Change{"OneGoneAnotherCome", {{41, 0, 6}, {42, 0, 6}, {44, 0, 5}, {7, 1, 12}}},
                             Change{"OneGone", {{41, 0, 6}, {42, 0, 6}, {43, 0, 5}}},
                             Change{"OneMore", {{41, 0, 6}, {42, 0, 6}, {43, 0, 5}, {7, 1, 12}, {8, 1, 12}}},
                             Change{"HighWordDiffers", {{41, 0, 6}, {42, 0, 6}, {43, 0, 5}, {7, 2, 12}}}),
                         [](const ::testing::TestParamInfo<Change>& param) { return param.param.name; });

TEST(SocketDigest, IsTheSameInAnyOrderAndAfterAClear) {
  SocketDigest digest = DigestOf({{1, 0, 3}});
  digest.Clear();
  for (auto it = kFound.rbegin(); it != kFound.rend(); ++it) digest.Add(it->low, it->high, it->state);
  EXPECT_TRUE(digest == DigestOf(kFound));
}

}  // namespace
}  // namespace platform
