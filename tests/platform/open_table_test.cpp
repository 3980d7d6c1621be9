#include "platform/open_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "platform/hash_mix.h"

namespace platform {
namespace {

// Hashes that put the keys where removal is hardest to get right: spread out, crowded
// into a few runs, or all from the block's last slot so that every run wraps to its start.
struct Spread {
  std::uint64_t operator()(std::uint32_t key) const { return MixHash(key); }
};
struct FourHomes {
  std::uint64_t operator()(std::uint32_t key) const { return key % 4; }
};
struct FromTheLastSlot {
  std::uint64_t operator()(std::uint32_t) const { return ~std::uint64_t{0}; }
};

// Random inserts, removals, finds and emptyings of keys from a small range, checked
// against std::map after every step.
template <typename Hash>
void FollowsAMap(std::uint32_t keys, unsigned seed) {
  OpenTable<std::uint32_t, std::uint32_t, Hash> table;
  std::map<std::uint32_t, std::uint32_t> model;
  std::mt19937 random(seed);  // 32-bit draws
  for (int step = 0; step < 20000; ++step) {
    const auto key = static_cast<std::uint32_t>(random() % keys);
    const auto op = static_cast<unsigned>(random() % 100);
    if (op < 50) {
      bool added = false;
      ++table.Insert(key, &added);
      ASSERT_EQ(added, model.count(key) == 0) << "step " << step;
      ++model[key];
    } else if (op < 95) {
      ASSERT_EQ(table.Erase(key), model.erase(key) == 1) << "step " << step;
    } else if (op < 99) {
      const std::uint32_t* found = table.Find(key);
      const auto wanted = model.find(key);
      ASSERT_EQ(found != nullptr, wanted != model.end()) << "step " << step;
      if (found != nullptr) {
        ASSERT_EQ(*found, wanted->second) << "step " << step;
      }
    } else {
      table.Clear();
      model.clear();
    }
    ASSERT_EQ(table.Size(), model.size()) << "step " << step;
    // Every key still held is reachable, with its value; every other one is not.
    for (std::uint32_t k = 0; k < keys; ++k) {
      const std::uint32_t* found = table.Find(k);
      const auto wanted = model.find(k);
      ASSERT_EQ(found != nullptr, wanted != model.end()) << "step " << step << ", key " << k;
      if (found != nullptr) {
        ASSERT_EQ(*found, wanted->second) << "step " << step << ", key " << k;
      }
    }
  }
}

struct Case {
  std::string name;
  void (*run)(std::uint32_t keys, unsigned seed);
  std::uint32_t keys;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OpenTableCases : public ::testing::TestWithParam<Case> {};

TEST_P(OpenTableCases, HoldsWhatAMapHoldsThroughInsertsRemovalsAndEmptying) {
  for (unsigned seed : {1U, 2U, 3U}) GetParam().run(GetParam().keys, seed);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenTableCases,
                         ::testing::Values(Case{"SpreadKeysThroughSeveralGrowths", &FollowsAMap<Spread>, 300},
                                           Case{"KeysCrowdedIntoFourRuns", &FollowsAMap<FourHomes>, 40},
                                           Case{"EveryRunWrapsPastTheBlocksEnd",
                                                &FollowsAMap<FromTheLastSlot>, 12}),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace platform
