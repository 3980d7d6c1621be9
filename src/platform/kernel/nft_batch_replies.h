#pragma once
// The kernel's answers to one nf_tables batch, taken one datagram at a time.
//
// nfnetlink handles a batch within the send call: every answer is queued on the socket
// when the send returns. Each message that asked for it gets one acknowledgement (0 or
// its errno), in order. A refusal of the batch as a whole (EPERM without CAP_NET_ADMIN,
// EOPNOTSUPP without nf_tables, a failed commit) comes as an error on BEGIN's sequence
// number, before the acknowledgements of the messages, if any follow.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class BatchReplies {
 public:
  // Expects answers from the kernel to `port_id`, for the batch whose BEGIN carried
  // `begin_sequence` and whose `message_count` messages followed it.
  void Reset(std::uint32_t port_id, std::uint32_t begin_sequence, std::uint32_t message_count);

  // Takes one datagram. Returns 0, or the errno that the whole answer now fails with:
  // EBADMSG for lengths that do not hold together, ESRCH for another port id, EPROTO for
  // another batch's sequence number, a second answer to one message, or anything but an
  // acknowledgement (see WalkReply for the checks of each message).
  int Take(const std::uint8_t* datagram, std::size_t length);

  // The batch's outcome once every datagram is taken: 0 when every message was
  // acknowledged; else the first fault Take found, the kernel's errno for the whole
  // batch, the errno of the first message it refused (EPERM there means a table that
  // another socket owns, given as EBUSY), or EPROTO when a message got no answer.
  int Outcome() const;

 private:
  static constexpr int kUnanswered = -1;
  std::uint32_t port_id_ = 0;
  std::uint32_t begin_sequence_ = 0;
  bool begin_answered_ = false;
  int batch_error_ = 0;
  int fault_ = 0;
  std::vector<int> answers_;  // per message: kUnanswered, 0 or an errno
};

}  // namespace platform
