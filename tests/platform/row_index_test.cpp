#include "platform/row_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace {

// A row: the key it holds and the hash the index is given for it. Hashes are chosen by
// hand, so that keys collide in their slot, in their whole hash, or probe past the block's end.
struct Row {
  int key;
  std::uint64_t hash;
};

constexpr std::uint64_t kLastSlot = 15;                      // of the smallest block, 16 slots
constexpr std::uint64_t kSameSlotOtherTag = 1ULL << 32 | 3;  // slot 3, another high half

struct Case {
  std::string name;
  std::vector<Row> rows;
  Row wanted;
  std::vector<std::uint32_t> found;  // in the order added
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RowIndexCases : public ::testing::TestWithParam<Case> {};

TEST_P(RowIndexCases, FindsTheRowsThatHoldTheKeyAndNoOthers) {
  const Case& c = GetParam();
  RowIndex index;
  index.Reset(c.rows.size());
  for (std::size_t i = 0; i < c.rows.size(); ++i) index.Add(c.rows[i].hash, static_cast<std::uint32_t>(i));
  const auto holds = [&](std::uint32_t row) { return c.rows.at(row).key == c.wanted.key; };

  std::vector<std::uint32_t> visited;
  index.ForEachMatch(c.wanted.hash, holds, [&](std::uint32_t row) { visited.push_back(row); });
  EXPECT_EQ(visited, c.found);
  EXPECT_EQ(index.Find(c.wanted.hash, holds), c.found.empty() ? RowIndex::kNoRow : c.found.front());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowIndexCases,
    ::testing::Values(
        Case{"AnEmptyIndexFindsNothing", {}, {1, 3}, {}},
        Case{"EveryRowOfAKeyInTheOrderAdded", {{1, 3}, {2, 4}, {1, 3}, {1, 3}}, {1, 3}, {0, 2, 3}},
        Case{"AKeyOfTheSameWholeHashIsAskedAbout", {{1, 3}, {2, 3}, {1, 3}}, {2, 3}, {1}},
        Case{"ARowOfTheSameSlotButAnotherHashIsNotAskedAbout", {{1, kSameSlotOtherTag}, {1, 3}}, {1, 3}, {1}},
        Case{"AMissingKeyAmongCollisions", {{1, 3}, {2, 3}, {3, 4}}, {4, 3}, {}},
        Case{"ProbesGoOnPastTheEndOfTheBlock",
             {{1, kLastSlot}, {2, kLastSlot}, {4, 0}, {3, kLastSlot}},
             {3, kLastSlot},
             {3}},
        Case{"AFullIndexOfOneHashStillEnds",
             {{1, 5}, {1, 5}, {1, 5}, {1, 5}, {1, 5}, {1, 5}, {1, 5}, {1, 5}},
             {2, 5},
             {}}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(RowIndex, AResetForgetsTheRowsBefore) {
  RowIndex index;
  const auto any = [](std::uint32_t) { return true; };
  EXPECT_EQ(index.Find(7, any), RowIndex::kNoRow) << "never reset";
  index.Reset(1);
  index.Add(7, 0);
  ASSERT_EQ(index.Find(7, any), 0U);
  index.Reset(100);
  EXPECT_EQ(index.Find(7, any), RowIndex::kNoRow);
}

}  // namespace
}  // namespace platform
