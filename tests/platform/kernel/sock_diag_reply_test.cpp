// What the dump and the destroy accept from the kernel, on crafted answers.
#include "platform/kernel/sock_diag_reply.h"

#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

#include "crafted_datagram.h"

namespace platform {
namespace {

using namespace crafted;

class RecordingSink final : public TcpSocketSink {
 public:
  int OnSocket(const inet_diag_msg& socket) override {
    ports.push_back(socket.id.idiag_sport);
    return answer;
  }
  std::vector<std::uint16_t> ports;
  int answer = 0;
};

std::vector<std::uint8_t> Socket(std::uint8_t family, std::uint16_t port) {
  inet_diag_msg socket{};
  socket.idiag_family = family;
  socket.id.idiag_sport = port;
  return Bytes(socket);
}

std::vector<std::uint8_t> ShortSocket() {
  std::vector<std::uint8_t> bytes = Socket(AF_INET, 1);
  bytes.pop_back();
  return bytes;
}

struct DumpCase {
  std::string name;
  std::vector<Message> messages;
  int error;
  std::vector<std::uint16_t> ports;  // the sockets the sink was handed
  // The request: a dump of one family, or the older request's dump of both.
  std::uint16_t type = SOCK_DIAG_BY_FAMILY;
  std::uint8_t family = AF_INET;
};

void PrintTo(const DumpCase& c, std::ostream* out) { *out << c.name; }

class DumpReplyCases : public testing::TestWithParam<DumpCase> {};

TEST_P(DumpReplyCases, HandsOnOnlyWholeSocketsOfTheFamilyAskedFor) {
  const DumpCase& c = GetParam();
  const std::vector<std::uint8_t> datagram = Datagram(c.messages);
  RecordingSink sink;
  DumpReplyHandler handler(c.type, c.family, sink);
  bool complete = false;
  EXPECT_EQ(WalkReply(datagram.data(), datagram.size(), kSequence, kPort, handler, &complete), c.error);
  EXPECT_EQ(sink.ports, c.ports);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DumpReplyCases,
    testing::Values(DumpCase{"SocketsThenDone",
                             {{SOCK_DIAG_BY_FAMILY, Socket(AF_INET, 7)},
                              {SOCK_DIAG_BY_FAMILY, Socket(AF_INET, 8)},
                              {NLMSG_DONE, Int(0)}},
                             0,
                             {7, 8}},
                    DumpCase{"OtherType", {{SOCK_DIAG_BY_FAMILY + 1, Socket(AF_INET, 7)}}, EPROTO, {}},
                    DumpCase{"TooShortForASocket", {{SOCK_DIAG_BY_FAMILY, ShortSocket()}}, EBADMSG, {}},
                    DumpCase{"OtherFamily",
                             {{SOCK_DIAG_BY_FAMILY, Socket(AF_INET, 7)},
                              {SOCK_DIAG_BY_FAMILY, Socket(AF_INET6, 8)}},
                             EPROTO,
                             {7}},
                    DumpCase{"BothFamilies",
                             {{TCPDIAG_GETSOCK, Socket(AF_INET, 7)},
                              {TCPDIAG_GETSOCK, Socket(AF_INET6, 8)},
                              {NLMSG_DONE, Int(0)}},
                             0,
                             {7, 8},
                             TCPDIAG_GETSOCK,
                             AF_UNSPEC},
                    DumpCase{"BothFamiliesButNoOther",
                             {{TCPDIAG_GETSOCK, Socket(AF_INET6, 8)}, {TCPDIAG_GETSOCK, Socket(AF_UNIX, 9)}},
                             EPROTO,
                             {8},
                             TCPDIAG_GETSOCK,
                             AF_UNSPEC},
                    DumpCase{"BothFamiliesOfTheOlderType",
                             {{SOCK_DIAG_BY_FAMILY, Socket(AF_INET, 7)}},
                             EPROTO,
                             {},
                             TCPDIAG_GETSOCK,
                             AF_UNSPEC}),
    [](const testing::TestParamInfo<DumpCase>& param) { return param.param.name; });

TEST(DumpReplyHandler, RefusalOfTheSinkRefusesTheDump) {
  const auto datagram =
      Datagram({{SOCK_DIAG_BY_FAMILY, Socket(AF_INET, 7)}, {SOCK_DIAG_BY_FAMILY, Socket(AF_INET, 8)}});
  RecordingSink sink;
  sink.answer = ENOMEM;
  DumpReplyHandler handler(SOCK_DIAG_BY_FAMILY, AF_INET, sink);
  bool complete = false;
  EXPECT_EQ(WalkReply(datagram.data(), datagram.size(), kSequence, kPort, handler, &complete), ENOMEM);
  EXPECT_EQ(sink.ports, (std::vector<std::uint16_t>{7}));
}

struct AckCase {
  std::string name;
  std::vector<Message> messages;
  int error;
  bool complete;
};

void PrintTo(const AckCase& c, std::ostream* out) { *out << c.name; }

class AckReplyCases : public testing::TestWithParam<AckCase> {};

TEST_P(AckReplyCases, AcceptsAnAcknowledgementAlone) {
  const AckCase& c = GetParam();
  const std::vector<std::uint8_t> datagram = Datagram(c.messages);
  AckReplyHandler handler;
  bool complete = false;
  EXPECT_EQ(WalkReply(datagram.data(), datagram.size(), kSequence, kPort, handler, &complete), c.error);
  EXPECT_EQ(complete, c.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AckReplyCases,
    testing::Values(AckCase{"Acknowledged", {{NLMSG_ERROR, Error(0)}}, 0, true},
                    AckCase{"Refused", {{NLMSG_ERROR, Error(-EPERM)}}, EPERM, false},
                    AckCase{"DataInstead", {{SOCK_DIAG_BY_FAMILY, Socket(AF_INET, 7)}}, EPROTO, false},
                    AckCase{"DataBeforeTheAcknowledgement",
                            {{SOCK_DIAG_BY_FAMILY, Socket(AF_INET, 7)}, {NLMSG_ERROR, Error(0)}},
                            EPROTO,
                            false}),
    [](const testing::TestParamInfo<AckCase>& param) { return param.param.name; });

}  // namespace
}  // namespace platform
