// log.txt lies in a folder others may write to: whatever stands there under that name, a
// ban writes through no link, waits on nothing, and stands whether its line is written or not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "guard_fakes.h"

namespace guard_test {
namespace {

class AttackLogTest : public GuardFixture {
 protected:
  std::string LogPath() const { return folder + "/log.txt"; }

  // One pass in which 203.0.113.9 reaches MaxConex 2 and is banned. It runs on a thread of
  // its own: a log that blocks it shows as a pass that has not ended, and is then given a
  // reader so that the pass can end.
  void BanOnce(std::uint16_t firstPort = 1) {
    state.MaxConex = 2;
    stack.SetTable({Conn("203.0.113.9", firstPort), Conn("203.0.113.9", static_cast<std::uint16_t>(firstPort + 1))});
    ModGetStack::TcpTableChanged();
    auto pass = std::async(std::launch::async, [&] { guard::RefreshList(state, window); });
    if (pass.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the pass is stuck on log.txt";
      const int reader = ::open(LogPath().c_str(), O_RDONLY | O_NONBLOCK);
      pass.wait();
      ::close(reader);
    }
  }

  void ExpectTheBanStands() {
    EXPECT_EQ(Texts(state.List1), std::vector<std::string>{"203.0.113.9"});
    EXPECT_EQ(stack.CutRemotePorts().size(), 1u);
    EXPECT_EQ(window.balloons.size(), 1u);
    EXPECT_FALSE(state.Processing);
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(AttackLogTest, ALinkIsNotFollowed) {
  const std::string outside = folder + "/outside.txt";
  { std::ofstream(outside) << "untouched\n"; }
  ASSERT_EQ(::symlink(outside.c_str(), LogPath().c_str()), 0);
  BanOnce();
  ExpectTheBanStands();
  EXPECT_EQ(ReadFile(outside), "untouched\n");
}

TEST_F(AttackLogTest, ALinkToNothingCreatesNothing) {
  const std::string target = folder + "/created-through-the-link";
  ASSERT_EQ(::symlink(target.c_str(), LogPath().c_str()), 0);
  BanOnce();
  ExpectTheBanStands();
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(AttackLogTest, AFifoWithAReaderGetsNothing) {
  ASSERT_EQ(::mkfifo(LogPath().c_str(), 0600), 0);
  const int reader = ::open(LogPath().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  BanOnce();
  ExpectTheBanStands();
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

TEST_F(AttackLogTest, AFifoWithoutAReaderDoesNotStallThePass) {
  ASSERT_EQ(::mkfifo(LogPath().c_str(), 0600), 0);
  BanOnce();
  ExpectTheBanStands();
}

// Created for the installation's own group at most: the ban history is nobody else's.
TEST_F(AttackLogTest, ANewLogIsCreatedWithMode0640) {
  const mode_t umask = ::umask(0);
  BanOnce();
  ::umask(umask);
  struct stat info {};
  ASSERT_EQ(::stat(LogPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(LogText(), "203.0.113.9  03-07-2026  18:05:09  7777  2\r\n");
}

}  // namespace
}  // namespace guard_test
