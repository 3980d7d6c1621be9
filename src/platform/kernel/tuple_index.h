#pragma once
// The rows of one fetched table by their 4-tuple, so that a cut finds the very sockets a
// row stood for. Open addressing in one block sized for the table, rebuilt per table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/tcp_stack.h"

namespace platform {

// Whether `row` has the addresses and ports of `wanted`.
inline bool SameTuple(const TcpExRow& row, const TcpRow& wanted) {
  return row.LocalAddr == wanted.LocalAddr && row.LocalPort == wanted.LocalPort &&
         row.RemoteAddr == wanted.RemoteAddr && row.RemotePort == wanted.RemotePort;
}

class TupleIndex {
 public:
  // Indexes `rows`; the index answers for these rows until the next Build.
  void Build(const std::vector<TcpExRow>& rows);

  // Calls `visit(i)` for every row i of the indexed `rows` with the addresses and ports of
  // `wanted` (several rows can share a tuple: a TIME_WAIT and its successor).
  template <typename Visit>
  void ForEachMatch(const std::vector<TcpExRow>& rows, const TcpRow& wanted, Visit visit) const {
    if (slots_.empty()) return;
    for (std::size_t at = SlotOf(wanted); slots_[at] != kEmpty; at = (at + 1) & Mask()) {
      if (SameTuple(rows[slots_[at]], wanted)) visit(static_cast<std::size_t>(slots_[at]));
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFU;

  template <typename Row>
  std::size_t SlotOf(const Row& row) const {
    std::uint64_t key = (std::uint64_t{row.LocalAddr} << 32 | row.RemoteAddr) * 0x9E3779B97F4A7C15U;
    key ^= (std::uint64_t{row.LocalPort & 0xFFFFU} << 16 | (row.RemotePort & 0xFFFFU)) * 0xC2B2AE3D27D4EB4FU;
    return static_cast<std::size_t>(key ^ (key >> 31)) & Mask();
  }
  std::size_t Mask() const { return slots_.size() - 1; }

  std::vector<std::uint32_t> slots_;  // row numbers; a power of two in size, at most half full
};

}  // namespace platform
