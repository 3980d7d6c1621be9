#include "platform/kernel/nft_batch_replies.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr std::uint32_t kPort = 4242;
constexpr std::uint32_t kBegin = 700;
constexpr std::uint32_t kMessages = 3;

// One datagram of the answer: by default an acknowledgement (NLMSG_ERROR) of 0 for
// message `index` (0 is BEGIN, 1 to kMessages the messages).
struct Reply {
  std::uint32_t index;
  int error = 0;
  std::uint32_t port = kPort;
  std::uint16_t type = NLMSG_ERROR;
  std::size_t cut = 0;  // bytes taken off the end
};

std::vector<std::uint8_t> Datagram(const Reply& reply) {
  nlmsgerr body{};
  body.error = -reply.error;
  body.msg.nlmsg_seq = kBegin + reply.index;
  nlmsghdr header{};
  header.nlmsg_len = NLMSG_LENGTH(sizeof body);
  header.nlmsg_type = reply.type;
  header.nlmsg_flags = NLM_F_CAPPED;
  header.nlmsg_seq = kBegin + reply.index;
  header.nlmsg_pid = reply.port;
  std::vector<std::uint8_t> bytes(header.nlmsg_len);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
  bytes.resize(bytes.size() - reply.cut);
  return bytes;
}

struct Case {
  const char* name;
  std::vector<Reply> replies;
  int outcome;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class BatchOutcomes : public testing::TestWithParam<Case> {};

TEST_P(BatchOutcomes, FollowEveryAnswer) {
  BatchReplies replies;
  replies.Reset(kPort, kBegin, kMessages);
  for (const Reply& reply : GetParam().replies) {
    const auto datagram = Datagram(reply);
    replies.Take(datagram.data(), datagram.size());
  }
  EXPECT_EQ(replies.Outcome(), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BatchOutcomes,
    testing::Values(Case{"EveryMessageAcknowledged", {{1}, {2}, {3}}, 0},
                    // Refusals of the whole batch, before any message is looked at.
                    Case{"NoNetAdmin", {{0, EPERM}}, EPERM},
                    Case{"NoNfTables", {{0, EOPNOTSUPP}}, EOPNOTSUPP},
                    // A failed commit answers BEGIN, then every message as it went.
                    Case{"CommitFailed", {{0, ENOMEM}, {1}, {2}, {3}}, ENOMEM},
                    Case{"MessageRefused", {{1}, {2, ENOENT}, {3}}, ENOENT},
                    Case{"FirstRefusalCounts", {{1, ENOENT}, {2, EEXIST}, {3}}, ENOENT},
                    Case{"OwnedByAnother", {{1, EPERM}, {2}, {3}}, EBUSY},
                    Case{"MessageUnanswered", {{1}, {3}}, EPROTO}, Case{"NothingAtAll", {}, EPROTO},
                    Case{"AnsweredTwice", {{1}, {2}, {2}, {3}}, EPROTO},
                    Case{"BeginAnsweredTwice", {{0, ENOMEM}, {0, ENOMEM}}, EPROTO},
                    Case{"AnotherPort", {{1}, {2, 0, kPort + 1}, {3}}, ESRCH},
                    Case{"SequenceOfEnd", {{1}, {2}, {3}, {kMessages + 1}}, EPROTO},
                    Case{"SequenceBeforeBegin", {{1}, {2}, {3}, {static_cast<std::uint32_t>(-1)}}, EPROTO},
                    Case{"DataMessage", {{1}, {2, 0, kPort, NLMSG_MIN_TYPE}, {3}}, EPROTO},
                    Case{"NoopIsNoAnswer", {{1}, {2, 0, kPort, NLMSG_NOOP}, {3}}, EPROTO},
                    Case{"Truncated", {{1}, {2, 0, kPort, NLMSG_ERROR, 4}, {3}}, EBADMSG},
                    Case{"ShorterThanAHeader", {{1}, {2, 0, kPort, NLMSG_ERROR, 30}, {3}}, EBADMSG},
                    // A fault outweighs what the kernel said of the batch.
                    Case{"FaultBeforeRefusal", {{1, 0, kPort + 1}, {0, EPERM}}, ESRCH}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(BatchReplies, ResetForgetsTheLastBatch) {
  BatchReplies replies;
  replies.Reset(kPort, kBegin, kMessages);
  const auto refused = Datagram({0, EPERM});
  replies.Take(refused.data(), refused.size());
  ASSERT_EQ(replies.Outcome(), EPERM);
  replies.Reset(kPort, kBegin, 1);
  const auto acknowledged = Datagram({1});
  replies.Take(acknowledged.data(), acknowledged.size());
  EXPECT_EQ(replies.Outcome(), 0);
}

}  // namespace
}  // namespace platform
