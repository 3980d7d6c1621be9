#include "metrics/snapshot_exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace {

// Large enough that a copy torn by the other thread would show as values that differ.
struct Filled {
  std::array<std::uint64_t, 512> values{};
};

TEST(SnapshotExchange, ReaderSeesWholeSnapshotsInOrder) {
  metrics::SnapshotExchange<Filled> exchange;
  constexpr std::uint64_t kLast = 200000;
  std::thread writer([&] {
    for (std::uint64_t n = 1; n <= kLast; ++n) {
      exchange.Back().values.fill(n);
      exchange.Publish();
    }
  });
  std::uint64_t seen = 0;
  bool whole = true;
  bool inOrder = true;
  while (seen != kLast) {
    const Filled& newest = exchange.Newest();
    const std::uint64_t first = newest.values.front();
    for (const std::uint64_t value : newest.values) whole = whole && value == first;
    inOrder = inOrder && first >= seen;
    seen = first;
    if (!whole || !inOrder) break;
  }
  writer.join();
  EXPECT_TRUE(whole);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(exchange.Newest().values.back(), kLast);
}

TEST(SnapshotExchange, BeforeAnyPublishAndAfterNothingNew) {
  metrics::SnapshotExchange<Filled> exchange;
  EXPECT_EQ(exchange.Newest().values.front(), 0u);
  exchange.Back().values.fill(7);
  exchange.Publish();
  EXPECT_EQ(exchange.Newest().values.front(), 7u);
  // Nothing new: the same snapshot again, not the slot the writer fills next.
  exchange.Back().values.fill(8);
  EXPECT_EQ(exchange.Newest().values.front(), 7u);
  exchange.Publish();
  EXPECT_EQ(exchange.Newest().values.front(), 8u);
}

}  // namespace
