#include "platform/kernel/nft_batch_replies.h"

#include <linux/netlink.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel/netlink_reply.h"

namespace platform {
namespace {

// An acknowledgement carries no data message: one in the answer means it is not ours.
class NoDataExpected final : public ReplyHandler {
 public:
  int OnMessage(const nlmsghdr&) override { return EPROTO; }
};

}  // namespace

void BatchReplies::Reset(std::uint32_t port_id, std::uint32_t begin_sequence, std::uint32_t message_count) {
  port_id_ = port_id;
  begin_sequence_ = begin_sequence;
  begin_answered_ = false;
  batch_error_ = 0;
  fault_ = 0;
  answers_.assign(message_count, kUnanswered);
}

int BatchReplies::Take(const std::uint8_t* datagram, std::size_t length) {
  const auto fail = [this](int error) {
    if (fault_ == 0) fault_ = error;
    return error;
  };
  if (length < NLMSG_HDRLEN) return fail(EBADMSG);
  nlmsghdr header;
  std::memcpy(&header, datagram, sizeof header);
  if (header.nlmsg_pid != port_id_) return fail(ESRCH);
  const std::uint32_t index = header.nlmsg_seq - begin_sequence_;  // 0 is BEGIN
  if (index > answers_.size()) return fail(EPROTO);

  NoDataExpected handler;
  bool complete = false;
  const int error = WalkReply(datagram, length, header.nlmsg_seq, port_id_, handler, &complete);
  if (error == 0 && !complete) return fail(EPROTO);

  if (index == 0) {
    if (begin_answered_) return fail(EPROTO);
    begin_answered_ = true;
    batch_error_ = error;
    return 0;
  }
  int& answer = answers_[index - 1];
  if (answer != kUnanswered) return fail(EPROTO);
  answer = error;
  return 0;
}

int BatchReplies::Outcome() const {
  if (fault_ != 0) return fault_;
  if (batch_error_ != 0) return batch_error_;
  for (const int answer : answers_) {
    if (answer == EPERM) return EBUSY;
    if (answer != 0) return answer == kUnanswered ? EPROTO : answer;
  }
  return 0;
}

}  // namespace platform
