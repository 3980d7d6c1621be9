#include "platform/kernel/nft_batch.h"

#include <libnftnl/common.h>
#include <linux/netfilter.h>

#include <cstdlib>

namespace platform {
namespace {

// BEGIN and END: a header and an nfgenmsg each.
constexpr std::size_t kBatchMarkBytes = NLMSG_ALIGN(NLMSG_HDRLEN + 4);

char* At(std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return reinterpret_cast<char*>(bytes.data() + offset);
}

}  // namespace

void NftBatch::Reset(std::uint32_t first_sequence) {
  begin_sequence_ = first_sequence;
  message_count_ = 0;
  bytes_.resize(kBatchMarkBytes);
  used_ = NLMSG_ALIGN(nftnl_batch_begin(At(bytes_, 0), begin_sequence_)->nlmsg_len);
}

nlmsghdr* NftBatch::Add(std::uint16_t type, std::uint16_t flags, std::size_t max_bytes) {
  // The builders write without bounds: the room is made before they start.
  bytes_.resize(used_ + NLMSG_ALIGN(max_bytes));
  ++message_count_;
  return nftnl_nlmsg_build_hdr(At(bytes_, used_), type, NFPROTO_INET,
                               static_cast<std::uint16_t>(flags | NLM_F_ACK),
                               begin_sequence_ + message_count_);
}

void NftBatch::Seal(const nlmsghdr* message) {
  const std::size_t length = NLMSG_ALIGN(message->nlmsg_len);
  // Past its room the message has already written over memory: nothing can be trusted.
  if (used_ + length > bytes_.size()) std::abort();
  used_ += length;
}

const std::vector<std::uint8_t>& NftBatch::Close() {
  bytes_.resize(used_ + kBatchMarkBytes);
  used_ += NLMSG_ALIGN(nftnl_batch_end(At(bytes_, used_), next_sequence() - 1)->nlmsg_len);
  bytes_.resize(used_);
  return bytes_;
}

}  // namespace platform
