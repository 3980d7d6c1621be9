#include "platform/kernel/netlink_reply.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr std::uint32_t kSequence = 77;
constexpr std::uint32_t kPort = 4242;
constexpr std::uint16_t kData = 20;

struct Message {
  std::uint16_t type;
  std::vector<std::uint8_t> payload;
  std::uint32_t sequence = kSequence;
  std::uint32_t port = kPort;
  std::uint16_t flags = 0;
  int length_change = 0;  // added to the honest nlmsg_len
};

std::vector<std::uint8_t> Int(int value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::vector<std::uint8_t> Error(int error) {
  nlmsgerr body{};
  body.error = error;
  std::vector<std::uint8_t> bytes(sizeof body);
  std::memcpy(bytes.data(), &body, sizeof body);
  return bytes;
}

std::vector<std::uint8_t> Datagram(const std::vector<Message>& messages, bool pad_last = true) {
  std::vector<std::uint8_t> datagram;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    nlmsghdr header{};
    header.nlmsg_len =
        static_cast<std::uint32_t>(static_cast<int>(NLMSG_LENGTH(m.payload.size())) + m.length_change);
    header.nlmsg_type = m.type;
    header.nlmsg_flags = m.flags;
    header.nlmsg_seq = m.sequence;
    header.nlmsg_pid = m.port;
    const std::size_t start = datagram.size();
    datagram.resize(start + NLMSG_HDRLEN);
    std::memcpy(datagram.data() + start, &header, sizeof header);
    datagram.insert(datagram.end(), m.payload.begin(), m.payload.end());
    if (pad_last || i + 1 < messages.size()) datagram.resize(NLMSG_ALIGN(datagram.size()));
  }
  return datagram;
}

class CountingHandler final : public ReplyHandler {
 public:
  int OnMessage(const nlmsghdr& message) override {
    ++seen;
    EXPECT_EQ(message.nlmsg_type, kData);
    return answer;
  }
  int seen = 0;
  int answer = 0;
};

struct Case {
  const char* name;
  std::vector<Message> messages;
  int error;
  bool complete;
  int data_seen;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<std::uint8_t> kSocket(5, 0xAB);  // odd size: the next header needs padding

class WalkReplyCases : public testing::TestWithParam<Case> {};

TEST_P(WalkReplyCases, AcceptsOnlyAnAnswerThatHoldsTogether) {
  const Case& c = GetParam();
  const std::vector<std::uint8_t> datagram = Datagram(c.messages);
  CountingHandler handler;
  bool complete = true;
  EXPECT_EQ(WalkReply(datagram.data(), datagram.size(), kSequence, kPort, handler, &complete), c.error);
  if (c.error == 0) {
    EXPECT_EQ(complete, c.complete);
  }
  EXPECT_EQ(handler.seen, c.data_seen);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, WalkReplyCases,
    testing::Values(
        Case{"DataThenDone", {{kData, kSocket}, {kData, kSocket}, {NLMSG_DONE, Int(0)}}, 0, true, 2},
        Case{"DataOnlyWaitsForMore", {{kData, kSocket}}, 0, false, 1},
        Case{"DoneWithoutStatus", {{NLMSG_DONE, {}}}, 0, true, 0},
        Case{"NoopIsSkipped", {{NLMSG_NOOP, {}}, {kData, kSocket}}, 0, false, 1},
        Case{"AckEnds", {{NLMSG_ERROR, Error(0)}}, 0, true, 0},
        Case{"KernelError", {{NLMSG_ERROR, Error(-ENOENT)}}, ENOENT, false, 0},
        Case{"DumpStatusError", {{kData, kSocket}, {NLMSG_DONE, Int(-EPERM)}}, EPERM, false, 1},
        Case{"ErrorTooShort", {{NLMSG_ERROR, Int(0)}}, EBADMSG, false, 0},
        Case{"PositiveErrorIsNoErrno", {{NLMSG_ERROR, Error(5)}}, EBADMSG, false, 0},
        Case{"OtherSequence", {{kData, kSocket}, {kData, kSocket, kSequence - 1}}, EPROTO, false, 1},
        Case{"OtherPort", {{kData, kSocket, kSequence, kPort + 1}}, ESRCH, false, 0},
        Case{"LengthPastDatagram", {{kData, kSocket, kSequence, kPort, 0, 8}}, EBADMSG, false, 0},
        Case{"LengthBelowHeader", {{kData, {}, kSequence, kPort, 0, -4}}, EBADMSG, false, 0},
        Case{"Interrupted", {{kData, kSocket, kSequence, kPort, NLM_F_DUMP_INTR}}, EINTR, false, 0},
        Case{"Overrun", {{NLMSG_OVERRUN, {}}}, ENOSPC, false, 0},
        Case{"ReservedControlType", {{5, {}}}, EPROTO, false, 0},
        Case{"DataAfterEnd", {{NLMSG_DONE, Int(0)}, {kData, kSocket}}, EPROTO, false, 0}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(WalkReply, RefusalOfTheHandlerRefusesTheAnswer) {
  const auto datagram = Datagram({{kData, kSocket}, {kData, kSocket}, {NLMSG_DONE, Int(0)}});
  CountingHandler handler;
  handler.answer = EPROTO;
  bool complete = true;
  EXPECT_EQ(WalkReply(datagram.data(), datagram.size(), kSequence, kPort, handler, &complete), EPROTO);
  EXPECT_EQ(handler.seen, 1);
}

TEST(WalkReply, LastMessageMayComeUnpadded) {
  const auto datagram = Datagram({{kData, kSocket}, {kData, kSocket}}, /*pad_last=*/false);
  ASSERT_NE(datagram.size() % NLMSG_ALIGNTO, 0U);
  CountingHandler handler;
  bool complete = true;
  EXPECT_EQ(WalkReply(datagram.data(), datagram.size(), kSequence, kPort, handler, &complete), 0);
  EXPECT_FALSE(complete);
  EXPECT_EQ(handler.seen, 2);
}

TEST(WalkReply, TrailingBytesShorterThanAHeaderAreRefused) {
  auto datagram = Datagram({{kData, kSocket}});
  datagram.resize(datagram.size() + 8);
  CountingHandler handler;
  bool complete = true;
  EXPECT_EQ(WalkReply(datagram.data(), datagram.size(), kSequence, kPort, handler, &complete), EBADMSG);
}

}  // namespace
}  // namespace platform
