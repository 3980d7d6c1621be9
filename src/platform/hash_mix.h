#pragma once
// The one mixer behind every hash of ours: splitmix64's finaliser. The keys we hash differ
// in few bits (sequential socket cookies, neighbouring addresses and ports), and a table
// indexed by their low bits, or a digest that sums them, needs every input bit to move
// about half of the output's.
#include <cstdint>

namespace platform {

constexpr std::uint64_t MixHash(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Two words in one hash; the order matters: (a, b) and (b, a) hash apart.
constexpr std::uint64_t MixHash(std::uint64_t first, std::uint64_t second) {
  return MixHash(MixHash(first) ^ second);
}

}  // namespace platform
