#pragma once
// A digest of a set of sockets, each named by its cookie and Linux state: equal digests
// mean the same sockets in the same states, whatever order they were added in. Cheap
// enough to keep during a dump, one addition a socket.
#include <cstdint>

#include "platform/hash_mix.h"

namespace platform {

class SocketDigest {
 public:
  // Takes one socket in: its cookie (inet_diag's two words) and its Linux state.
  void Add(std::uint32_t cookie_low, std::uint32_t cookie_high, std::uint8_t state) {
    ++count_;
    // Mixed: cookies are sequential, so a plain sum would let two sets meet far too often.
    sum_ += MixHash((std::uint64_t{cookie_high} << 32 | cookie_low) ^ std::uint64_t{state} << 56);
  }
  // Back to the digest of no socket.
  void Clear() { *this = SocketDigest{}; }
  bool operator==(const SocketDigest&) const = default;

 private:
  std::uint32_t count_ = 0;
  std::uint64_t sum_ = 0;
};

}  // namespace platform
