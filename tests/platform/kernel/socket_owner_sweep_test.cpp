// The owner sweep over a made-up /proc, with no time per call: each call then reads only
// the few dozen entries it must, so where the sweep stands is known call by call.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/socket_owner_cache.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMissing = 999999;  // held by no process
constexpr int kMaxCalls = 1000;             // a sweep of these folders takes about ten

// A folder laid out as /proc, with processes 100, 200 and 300 and a few entries that
// are not processes or not sockets.
class FakeProc {
 public:
  FakeProc() {
    std::string name = (fs::temp_directory_path() / "owner-sweep-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = name;
    for (const int pid : {100, 200, 300}) fs::create_directories(root_ / std::to_string(pid) / "fd");
    fs::create_directory_symlink("100", root_ / "self");
    fs::create_directories(root_ / "sys");
    fs::create_symlink("/dev/null", root_ / "200" / "fd" / "0");
    fs::create_symlink("pipe:[77]", root_ / "200" / "fd" / "1");
  }
  ~FakeProc() { fs::remove_all(root_); }

  std::string path() const { return root_.string(); }

  void AddSocket(std::uint32_t pid, std::uint32_t inode) {
    const fs::path fd = root_ / std::to_string(pid) / "fd" / std::to_string(next_fd_++);
    fs::create_symlink("socket:[" + std::to_string(inode) + "]", fd);
  }

  // The processes in the order a sweep meets them.
  std::vector<std::uint32_t> Order() const {
    std::vector<std::uint32_t> pids;
    DIR* dir = ::opendir(root_.c_str());
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "100" || name == "200" || name == "300")
        pids.push_back(static_cast<std::uint32_t>(std::stoul(name)));
    }
    ::closedir(dir);
    return pids;
  }

 private:
  fs::path root_;
  int next_fd_ = 3;
};

class SocketOwnerSweepTest : public testing::Test {
 protected:
  // The owner of `inode`, or -1 while unknown.
  std::int64_t Owner(std::uint32_t inode) const {
    std::uint32_t pid;
    return cache_.Lookup(inode, &pid) ? std::int64_t{pid} : -1;
  }

  FakeProc proc_;
  std::vector<std::uint32_t> order_ = proc_.Order();
  SocketOwnerCache cache_{proc_.path(), std::chrono::nanoseconds{0}};
};

TEST_F(SocketOwnerSweepTest, OwnersArriveOverSeveralCallsEvenWithNoTime) {
  std::vector<std::uint32_t> table;
  for (std::uint32_t i = 0; i < 60; ++i)
    for (const std::uint32_t pid : {100U, 200U, 300U}) {
      proc_.AddSocket(pid, pid * 1000 + i);
      table.push_back(pid * 1000 + i);
    }
  int calls = 0;
  auto all_known = [&] {
    for (const std::uint32_t inode : table)
      if (Owner(inode) < 0) return false;
    return true;
  };
  do {
    cache_.Resolve(table.data(), table.size());
  } while (++calls < kMaxCalls && !all_known());
  EXPECT_GT(calls, 3);  // one call reads a slice, not the whole folder
  for (const std::uint32_t inode : table) EXPECT_EQ(Owner(inode), inode / 1000) << inode;
}

// An inode first asked for while a sweep is under way may have its owner where that
// sweep has already been: only the next whole sweep may say it has none.
TEST_F(SocketOwnerSweepTest, NoOwnerOnlyAfterAWholeSweepBegunAfterTheAsk) {
  ASSERT_EQ(order_.size(), 3U);
  const std::uint32_t first = order_[0];
  for (const std::uint32_t pid : {order_[1], order_[2]})
    for (std::uint32_t i = 0; i < 60; ++i) proc_.AddSocket(pid, pid * 1000 + i);

  const std::uint32_t missing_only[] = {kMissing};
  cache_.Resolve(missing_only, 1);  // the sweep is now past `first`
  EXPECT_EQ(Owner(kMissing), -1);
  constexpr std::uint32_t kLate = 5555;
  proc_.AddSocket(first, kLate);

  const std::uint32_t table[] = {kMissing, kLate};
  int missing_decided = -1;
  int call = 0;
  for (; call < kMaxCalls && Owner(kLate) < 0; ++call) {
    cache_.Resolve(table, 2);
    if (missing_decided < 0 && Owner(kMissing) >= 0) missing_decided = call;
  }
  EXPECT_EQ(Owner(kMissing), 0);
  EXPECT_EQ(Owner(kLate), first);
  EXPECT_GE(missing_decided, 0);
  EXPECT_LT(missing_decided, call - 1);  // the first sweep ended without deciding kLate
}

TEST_F(SocketOwnerSweepTest, ForgetsWhatLeftTheTableEvenUndecided) {
  const std::uint32_t table[] = {kMissing};
  cache_.Resolve(table, 1);
  cache_.Resolve(nullptr, 0);
  for (int call = 0; call < kMaxCalls && Owner(kMissing) < 0; ++call) cache_.Resolve(table, 1);
  ASSERT_EQ(Owner(kMissing), 0);
  cache_.Resolve(nullptr, 0);
  EXPECT_EQ(Owner(kMissing), -1);
}

// Paced, the sweep runs one slice a period however often the table is resolved, and a
// resolve with nothing to look for spends no slice: the first ask after a quiet spell is
// looked for at once.
TEST_F(SocketOwnerSweepTest, APacedSweepRunsOneSliceAPeriodAndOnlyForWhatItLooksFor) {
  ASSERT_EQ(order_.size(), 3U);
  SocketOwnerCache paced{proc_.path(), std::chrono::nanoseconds{0}, std::chrono::hours{1}};
  std::vector<std::uint32_t> table{1};
  proc_.AddSocket(order_[0], 1);
  for (const std::uint32_t pid : {order_[1], order_[2]})
    for (std::uint32_t i = 0; i < 60; ++i) {
      proc_.AddSocket(pid, pid * 1000 + i);
      table.push_back(pid * 1000 + i);
    }
  auto known = [&] {
    int count = 0;
    std::uint32_t pid;
    for (const std::uint32_t inode : table) count += paced.Lookup(inode, &pid) ? 1 : 0;
    return count;
  };

  for (int call = 0; call < 10; ++call) paced.Resolve(nullptr, 0);
  paced.Resolve(table.data(), table.size());
  std::uint32_t pid;
  ASSERT_TRUE(paced.Lookup(1, &pid));
  EXPECT_EQ(pid, order_[0]);
  const int after_one_slice = known();
  for (int call = 0; call < kMaxCalls; ++call) paced.Resolve(table.data(), table.size());
  EXPECT_EQ(known(), after_one_slice);
  EXPECT_LT(known(), static_cast<int>(table.size()));
}

// Once all it looked for is found the sweep stops, and a later ask starts from the top
// of the folder rather than where the finished search stood.
TEST_F(SocketOwnerSweepTest, ASearchAfterAFinishedOneStartsAtTheTop) {
  ASSERT_EQ(order_.size(), 3U);
  proc_.AddSocket(order_[1], 1);
  const std::uint32_t one[] = {1};
  for (int call = 0; call < kMaxCalls && Owner(1) < 0; ++call) cache_.Resolve(one, 1);
  ASSERT_EQ(Owner(1), order_[1]);

  proc_.AddSocket(order_[0], 2);
  const std::uint32_t both[] = {1, 2};
  cache_.Resolve(both, 2);
  EXPECT_EQ(Owner(2), order_[0]);
  EXPECT_EQ(Owner(1), order_[1]);
}

// A new socket of a process that owns known ones is found in the next slice, before the
// sweep reaches that process again: a busy server's new connections do not wait for a
// walk through every other process's descriptors.
TEST_F(SocketOwnerSweepTest, ANewSocketOfAKnownOwnerIsFoundFirst) {
  ASSERT_EQ(order_.size(), 3U);
  const std::uint32_t server = order_[2];
  for (const std::uint32_t pid : {order_[0], order_[1]})
    for (std::uint32_t i = 0; i < 60; ++i) proc_.AddSocket(pid, pid * 1000 + i);
  proc_.AddSocket(server, 1);
  const std::uint32_t one[] = {1};
  for (int call = 0; call < kMaxCalls && Owner(1) < 0; ++call) cache_.Resolve(one, 1);
  ASSERT_EQ(Owner(1), server);

  proc_.AddSocket(server, 2);
  const std::uint32_t both[] = {1, 2};
  cache_.Resolve(both, 2);
  EXPECT_EQ(Owner(2), server);

  // A socket no known owner holds is still found by the sweep, and one of no process's
  // still said to have none once a sweep is over.
  proc_.AddSocket(order_[0], 3);
  const std::uint32_t table[] = {1, 2, 3, kMissing};
  for (int call = 0; call < kMaxCalls && (Owner(3) < 0 || Owner(kMissing) < 0); ++call)
    cache_.Resolve(table, 4);
  EXPECT_EQ(Owner(3), order_[0]);
  EXPECT_EQ(Owner(kMissing), 0);
}

}  // namespace
}  // namespace platform
