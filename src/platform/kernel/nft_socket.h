#pragma once
// A netlink socket to nf_tables that commits batches and checks every answer to them.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/kernel/nft_batch.h"
#include "platform/kernel/nft_batch_replies.h"

struct mnl_socket;

namespace platform {

class NftSocket {
 public:
  NftSocket() = default;
  ~NftSocket();
  NftSocket(const NftSocket&) = delete;
  NftSocket& operator=(const NftSocket&) = delete;

  // Opens the socket unless it is open. Returns 0, or the errno of socket/bind/setsockopt:
  // EPROTONOSUPPORT on a kernel without nfnetlink, EAFNOSUPPORT without netlink at all.
  int Open();
  bool IsOpen() const { return socket_ != nullptr; }
  // The kernel-assigned port id; what owns the tables this socket makes with the owner flag.
  std::uint32_t PortId() const;

  // Resets `batch` for the next transaction on this socket.
  void Begin(NftBatch& batch) const { batch.Reset(sequence_); }
  // Closes `batch`, sends it, reads every answer and returns the outcome (see
  // BatchReplies::Outcome), or the errno of the send or of a read (EMSGSIZE for a batch
  // larger than the send buffer can be made; ENOBUFS when answers were lost, after which
  // whether the batch applied is unknown).
  int Commit(NftBatch& batch);

 private:
  int GrowSendBuffer(std::size_t bytes);
  long Receive();

  mnl_socket* socket_ = nullptr;
  std::uint32_t sequence_ = 1;
  std::size_t send_buffer_ = 0;  // as the kernel counts it: twice what was asked
  BatchReplies replies_;
  // Acknowledgements are capped (NETLINK_CAP_ACK): a header, an errno and our header.
  std::array<std::uint8_t, 8192> receive_{};
};

}  // namespace platform
