// The netlink reply walker and the dumps' and the destroy's handlers on any datagram:
// every answer ends in 0 or an errno, and the sink is handed only whole sockets of the
// families asked for; the acknowledgements of a batch of destroys are each taken at most
// once, with an errno.
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "platform/kernel/netlink_reply.h"
#include "platform/kernel/sock_diag_reply.h"

namespace {

// The port id and sequence number the tests' crafted datagrams carry, so that the corpus
// reaches past the header checks.
constexpr std::uint32_t kSequence = 77;
constexpr std::uint32_t kPort = 4242;

class CheckingSink final : public platform::TcpSocketSink {
 public:
  explicit CheckingSink(std::uint8_t family) : family_(family) {}
  int OnSocket(const inet_diag_msg& socket) override {
    FUZZ_CHECK(family_ == AF_UNSPEC ? socket.idiag_family == AF_INET || socket.idiag_family == AF_INET6
                                    : socket.idiag_family == family_);
    return 0;
  }

 private:
  std::uint8_t family_;
};

void CheckResult(int result) { FUZZ_CHECK(result >= 0 && result <= 4095); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A receive buffer from the heap, aligned as the program's are.
  const std::vector<std::uint8_t> datagram(data, data + size);
  bool complete = false;

  for (const auto [type, family] :
       {std::pair<std::uint16_t, std::uint8_t>{SOCK_DIAG_BY_FAMILY, AF_INET}, {TCPDIAG_GETSOCK, AF_UNSPEC}}) {
    CheckingSink sink(family);
    platform::DumpReplyHandler dump(type, family, sink);
    CheckResult(platform::WalkReply(datagram.data(), size, kSequence, kPort, dump, &complete));
  }

  platform::AckReplyHandler ack;
  CheckResult(platform::WalkReply(datagram.data(), size, kSequence, kPort, ack, &complete));

  constexpr std::size_t kBatch = 4;
  bool answered[kBatch] = {};
  int errors[kBatch] = {-1, -1, -1, -1};
  CheckResult(platform::WalkAcks(datagram.data(), size, kSequence, kPort, answered, errors));
  for (std::size_t k = 0; k < kBatch; ++k)
    FUZZ_CHECK(answered[k] ? errors[k] >= 0 && errors[k] <= 4095 : errors[k] == -1);
  return 0;
}
