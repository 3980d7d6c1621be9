#pragma once
// One nf_tables transaction as the kernel takes it: BEGIN, the messages, END, in one
// buffer, each with its own sequence number. The buffer is kept from one batch to the next.
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class NftBatch {
 public:
  // Starts a new batch whose BEGIN carries `first_sequence`; the messages follow it.
  void Reset(std::uint32_t first_sequence);

  // Appends a request of NFT_MSG_* `type` for the inet family with `flags` (NLM_F_REQUEST
  // and NLM_F_ACK are added), and returns its header for the caller to fill with at most
  // `max_bytes` in all; Seal() must follow before the next message.
  nlmsghdr* Add(std::uint16_t type, std::uint16_t flags, std::size_t max_bytes);
  // Takes the message last added at the length its payload gave it.
  void Seal(const nlmsghdr* message);

  // Appends END. Returns the bytes to send.
  const std::vector<std::uint8_t>& Close();

  std::uint32_t begin_sequence() const { return begin_sequence_; }
  std::uint32_t message_count() const { return message_count_; }
  // The first sequence number after END.
  std::uint32_t next_sequence() const { return begin_sequence_ + message_count_ + 2; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
  std::uint32_t begin_sequence_ = 0;
  std::uint32_t message_count_ = 0;
};

}  // namespace platform
