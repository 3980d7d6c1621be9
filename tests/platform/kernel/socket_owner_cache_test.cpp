#include "platform/kernel/socket_owner_cache.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "kernel_test_support.h"

namespace platform {
namespace {

using namespace testing_support;

// A socket of this process; it needs no address to have an inode.
Fd Socket() { return Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

std::uint32_t InodeOf(const Fd& fd) {
  struct stat status {};
  EXPECT_EQ(::fstat(fd.get(), &status), 0);
  return static_cast<std::uint32_t>(status.st_ino);
}

// Calls enough for two whole sweeps of a test host's /proc, a few dozen entries a call at
// the least.
constexpr int kMaxResolves = 20000;

class SocketOwnerCacheTest : public testing::Test {
 protected:
  // Resolves `table` until every inode of it is known; false if that takes too long.
  bool ResolveAll(const std::vector<std::uint32_t>& table) {
    for (int call = 0; call < kMaxResolves; ++call) {
      cache_.Resolve(table.data(), table.size());
      std::uint32_t pid;
      if (std::all_of(table.begin(), table.end(),
                      [&](std::uint32_t inode) { return inode == 0 || cache_.Lookup(inode, &pid); }))
        return true;
    }
    return false;
  }

  Fd first_ = Socket();
  Fd second_ = Socket();
  std::uint32_t first_inode_ = InodeOf(first_);
  std::uint32_t second_inode_ = InodeOf(second_);
  std::uint32_t pid_ = static_cast<std::uint32_t>(::getpid());
  SocketOwnerCache cache_;
};

TEST_F(SocketOwnerCacheTest, KnowsOnlyWhatItResolved) {
  std::uint32_t pid = 1;
  EXPECT_FALSE(cache_.Lookup(first_inode_, &pid));
  ASSERT_TRUE(ResolveAll({0, first_inode_, second_inode_, first_inode_}));
  ASSERT_TRUE(cache_.Lookup(first_inode_, &pid));
  EXPECT_EQ(pid, pid_);
  ASSERT_TRUE(cache_.Lookup(second_inode_, &pid));
  EXPECT_EQ(pid, pid_);
  EXPECT_FALSE(cache_.Lookup(0, &pid));
}

TEST_F(SocketOwnerCacheTest, ForgetsInodesThatLeftTheTable) {
  ASSERT_TRUE(ResolveAll({first_inode_, second_inode_}));
  cache_.Resolve(&second_inode_, 1);
  std::uint32_t pid = 0;
  EXPECT_FALSE(cache_.Lookup(first_inode_, &pid));
  ASSERT_TRUE(cache_.Lookup(second_inode_, &pid));
  EXPECT_EQ(pid, pid_);
}

// An inode no process holds is kept with owner 0, so that it costs no sweep again.
TEST_F(SocketOwnerCacheTest, RemembersSocketsWithoutOwner) {
  Fd gone = Socket();
  const std::uint32_t gone_inode = InodeOf(gone);
  gone.Reset();
  ASSERT_TRUE(ResolveAll({gone_inode, first_inode_}));
  std::uint32_t pid = 1;
  ASSERT_TRUE(cache_.Lookup(gone_inode, &pid));
  EXPECT_EQ(pid, 0U);
  ASSERT_TRUE(cache_.Lookup(first_inode_, &pid));
  EXPECT_EQ(pid, pid_);
}

TEST_F(SocketOwnerCacheTest, ManyInodesStayFindable) {
  std::vector<Fd> sockets;
  std::vector<std::uint32_t> inodes;
  for (int i = 0; i < 500; ++i) {
    sockets.push_back(Socket());
    inodes.push_back(InodeOf(sockets.back()));
  }
  ASSERT_TRUE(ResolveAll(inodes));
  for (const std::uint32_t inode : inodes) {
    std::uint32_t pid = 0;
    ASSERT_TRUE(cache_.Lookup(inode, &pid)) << inode;
    EXPECT_EQ(pid, pid_);
  }
}

}  // namespace
}  // namespace platform
