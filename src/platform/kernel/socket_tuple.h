#pragma once
// A socket's addresses and ports, named and held as its table row holds them (network
// order; a port in the low half of its field), and the one hash of them.
#include <cstdint>

#include "platform/hash_mix.h"
#include "platform/tcp_stack.h"

namespace platform {

struct SocketTuple {
  std::uint32_t LocalAddr;
  std::uint32_t LocalPort;
  std::uint32_t RemoteAddr;
  std::uint32_t RemotePort;
  bool operator==(const SocketTuple&) const = default;
};

// The tuple of a row, or of a connection to change.
template <typename Row>
constexpr SocketTuple TupleOf(const Row& row) {
  return SocketTuple{row.LocalAddr, row.LocalPort, row.RemoteAddr, row.RemotePort};
}

constexpr std::uint64_t HashOf(const SocketTuple& tuple) {
  return MixHash(std::uint64_t{tuple.LocalAddr} << 32 | tuple.RemoteAddr,
                 std::uint64_t{tuple.LocalPort & 0xFFFFU} << 16 | (tuple.RemotePort & 0xFFFFU));
}

}  // namespace platform
