#pragma once
// The tally's rows by (remote address, local port), so a row costs O(1) however long the
// tally grows. Only the pass writes the tally, so an index built along with it stays
// true for the pass; the texts are still compared with the lists themselves.
// Open addressing in one block sized for every row of the table: the walk allocates
// nothing per row and never rehashes.
#include <cstddef>
#include <string_view>
#include <vector>

#include "guard/guard_state.h"

namespace guard {

class TallyIndex {
 public:
  // Room for the tally of a table of `rows` rows.
  explicit TallyIndex(std::size_t rows);

  // The tally row of the pair, or -1.
  int Find(const GuardState& state, std::string_view address, std::string_view port) const;

  // At most one row per examined connection, so the table stays at most half full.
  void Add(std::string_view address, std::string_view port, int row);

 private:
  static constexpr int kEmpty = -1;
  struct Entry {
    std::size_t key;
    int row;
  };

  static std::size_t Key(std::string_view address, std::string_view port);
  std::size_t Mask() const { return entries_.size() - 1; }

  std::vector<Entry> entries_;
};

}  // namespace guard
