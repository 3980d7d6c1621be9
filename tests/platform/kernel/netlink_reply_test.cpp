#include "platform/kernel/netlink_reply.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "crafted_datagram.h"

namespace platform {
namespace {

using namespace crafted;

constexpr std::uint16_t kData = 20;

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
        // Negating these would overflow, and no errno is that large.
        Case{"LeastErrorIsNoErrno", {{NLMSG_ERROR, Error(INT_MIN)}}, EBADMSG, false, 0},
        Case{"ErrorBeyondEveryErrno", {{NLMSG_ERROR, Error(-4096)}}, EBADMSG, false, 0},
        Case{"LeastDumpStatusIsNoErrno", {{NLMSG_DONE, Int(INT_MIN)}}, EBADMSG, false, 0},
        Case{"PositiveDumpStatusIsNoErrno", {{NLMSG_DONE, Int(1)}}, EBADMSG, false, 0},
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

// Handlers get each message in place as an nlmsghdr: a buffer that does not align the
// headers is refused, not read.
TEST(WalkReply, DatagramNotAlignedForItsHeadersIsRefused) {
  const auto datagram = Datagram({{kData, kSocket}, {NLMSG_DONE, Int(0)}});
  std::vector<std::uint8_t> shifted(datagram.size() + 1);
  std::memcpy(shifted.data() + 1, datagram.data(), datagram.size());
  CountingHandler handler;
  bool complete = true;
  EXPECT_EQ(WalkReply(shifted.data() + 1, datagram.size(), kSequence, kPort, handler, &complete), EINVAL);
  EXPECT_EQ(handler.seen, 0);
  EXPECT_FALSE(complete);
}

TEST(WalkReply, TrailingBytesShorterThanAHeaderAreRefused) {
  auto datagram = Datagram({{kData, kSocket}});
  datagram.resize(datagram.size() + 8);
  CountingHandler handler;
  bool complete = true;
  EXPECT_EQ(WalkReply(datagram.data(), datagram.size(), kSequence, kPort, handler, &complete), EBADMSG);
}

// The acknowledgements of one message of three destroy requests (sequence numbers kSequence
// to kSequence + 2): each is taken at its place, and a message that is not one of them is
// refused and not used, though those before it count.
struct AckCase {
  const char* name;
  std::vector<Message> messages;
  int error;
  std::vector<int> errors;  // at each place; -1 where no acknowledgement was taken
};

void PrintTo(const AckCase& c, std::ostream* out) { *out << c.name; }

class WalkAcksCases : public testing::TestWithParam<AckCase> {};

TEST_P(WalkAcksCases, TakesEachRequestsOwnAcknowledgementOnce) {
  const AckCase& c = GetParam();
  const std::vector<std::uint8_t> datagram = Datagram(c.messages);
  bool answered[3] = {false, false, false};
  int errors[3] = {-1, -1, -1};
  EXPECT_EQ(WalkAcks(datagram.data(), datagram.size(), kSequence, kPort, answered, errors), c.error);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(errors[k], c.errors[k]) << k;
    EXPECT_EQ(answered[k], c.errors[k] != -1) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, WalkAcksCases,
    testing::Values(
        AckCase{"OneAck", {{NLMSG_ERROR, Error(0), kSequence + 1}}, 0, {-1, 0, -1}},
        AckCase{"AllInAnyOrder",
                {{NLMSG_ERROR, Error(-ENOENT), kSequence + 2},
                 {NLMSG_ERROR, Error(0), kSequence},
                 {NLMSG_ERROR, Error(-EPERM), kSequence + 1}},
                0,
                {0, EPERM, ENOENT}},
        AckCase{"SequenceBeforeTheFirst", {{NLMSG_ERROR, Error(0), kSequence - 1}}, EPROTO, {-1, -1, -1}},
        AckCase{"SequencePastTheLast",
                {{NLMSG_ERROR, Error(0), kSequence}, {NLMSG_ERROR, Error(0), kSequence + 3}},
                EPROTO,
                {0, -1, -1}},
        AckCase{"AckedTwice",
                {{NLMSG_ERROR, Error(0), kSequence}, {NLMSG_ERROR, Error(-ENOENT), kSequence}},
                EPROTO,
                {0, -1, -1}},
        AckCase{"OtherPort", {{NLMSG_ERROR, Error(0), kSequence, kPort + 1}}, ESRCH, {-1, -1, -1}},
        AckCase{"NotAnAck", {{kData, kSocket}, {NLMSG_ERROR, Error(0), kSequence}}, EPROTO, {-1, -1, -1}},
        AckCase{"DoneIsNoAck", {{NLMSG_DONE, Int(0)}}, EPROTO, {-1, -1, -1}},
        AckCase{"AckTooShort", {{NLMSG_ERROR, Int(0)}}, EBADMSG, {-1, -1, -1}},
        AckCase{"ErrorThatIsNoErrno", {{NLMSG_ERROR, Error(5)}}, EBADMSG, {-1, -1, -1}},
        AckCase{
            "LengthPastDatagram", {{NLMSG_ERROR, Error(0), kSequence, kPort, 0, 8}}, EBADMSG, {-1, -1, -1}}),
    [](const testing::TestParamInfo<AckCase>& param) { return param.param.name; });

}  // namespace
}  // namespace platform
