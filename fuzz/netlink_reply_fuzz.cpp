// The netlink reply walker and the dump's and the destroy's handlers on any datagram:
// every answer ends in 0 or an errno, and the sink is handed only whole sockets of the
// family asked for.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "platform/kernel/sock_diag_reply.h"
#include "platform/netlink_reply.h"

namespace {

// The port id and sequence number the tests' crafted datagrams carry, so that the corpus
// reaches past the header checks.
constexpr std::uint32_t kSequence = 77;
constexpr std::uint32_t kPort = 4242;

class CheckingSink final : public platform::TcpSocketSink {
 public:
  int OnSocket(const inet_diag_msg& socket) override {
    FUZZ_CHECK(socket.idiag_family == AF_INET);
    return 0;
  }
};

void CheckResult(int result) { FUZZ_CHECK(result >= 0 && result <= 4095); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A receive buffer from the heap, aligned as the program's are.
  const std::vector<std::uint8_t> datagram(data, data + size);
  bool complete = false;

  CheckingSink sink;
  platform::DumpReplyHandler dump(AF_INET, sink);
  CheckResult(platform::WalkReply(datagram.data(), size, kSequence, kPort, dump, &complete));

  platform::AckReplyHandler ack;
  CheckResult(platform::WalkReply(datagram.data(), size, kSequence, kPort, ack, &complete));
  return 0;
}
