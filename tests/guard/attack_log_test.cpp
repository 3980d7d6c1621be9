// log.txt lies in a folder others may write to: whatever stands there under that name, a
// ban writes through no link, waits on nothing, and stands whether its line is written or not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>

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
    stack.rows = {Conn("203.0.113.9", firstPort),
                  Conn("203.0.113.9", static_cast<std::uint16_t>(firstPort + 1))};
    ModGetStack::TcpTableChanged();
    auto pass = std::async(std::launch::async, [&] { guard::RefreshList(state, window, *actions); });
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
    EXPECT_EQ(balloons.size(), 1u);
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

// A flood bans many addresses a second: a log that cannot be written is told once for each
// cause (the step and its errno), not once per line, and the bans go on.
TEST_F(AttackLogTest, EachCauseOfALostLineIsToldOnce) {
  const auto banTwice = [&](std::uint16_t port) {
    testing::internal::CaptureStderr();
    BanOnce(port);
    state.List1.Clear();
    BanOnce(static_cast<std::uint16_t>(port + 2));
    state.List1.Clear();
    return testing::internal::GetCapturedStderr();
  };
  // The lines that tell of the log, beside each ban's own line.
  const auto lines = [](const std::string& text) {
    int told = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      told += line.find("attack log") != std::string::npos ? 1 : 0;
    return told;
  };

  ASSERT_EQ(::symlink("/nowhere", LogPath().c_str()), 0);
  const std::string linked = banTwice(10);
  EXPECT_EQ(lines(linked), 1) << linked;
  EXPECT_NE(linked.find(LogPath()), std::string::npos) << linked;
  EXPECT_NE(linked.find(std::strerror(ELOOP)), std::string::npos) << linked;
  EXPECT_EQ(lines(banTwice(20)), 0);

  std::filesystem::remove(LogPath());
  ASSERT_EQ(::mkfifo(LogPath().c_str(), 0600), 0);
  const std::string fifo = banTwice(30);
  EXPECT_EQ(lines(fifo), 1) << fifo;
  EXPECT_NE(fifo.find(LogPath()), std::string::npos) << fifo;

  std::filesystem::remove(LogPath());
  EXPECT_EQ(lines(banTwice(40)), 0);
  const std::string written = LogText();
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
  EXPECT_EQ(stack.CutRemotePorts().size(), 8u);
}

// Whether a descriptor of this process is open on `path`.
bool HeldOpen(const std::string& path) {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
  }
  return false;
}

// A pass's bans go to the log through one open, in the pass's order, and the file is closed
// when the pass ends: a log moved away between passes is made again by the next ban.
TEST_F(AttackLogTest, APassWritesItsLinesInOrderAndLetsTheLogGoWhenItEnds) {
  state.MaxConex = 2;
  Pass({Conn("203.0.113.9", 1, 80), Conn("203.0.113.9", 2, 80), Conn("198.51.100.7", 3, 80),
        Conn("198.51.100.7", 4, 80), Conn("192.0.2.44", 5, 80), Conn("192.0.2.44", 6, 80)});
  EXPECT_EQ(LogText(),
            "203.0.113.9  03-07-2026  18:05:09  80  2\r\n"
            "198.51.100.7  03-07-2026  18:05:09  80  4\r\n"
            "192.0.2.44  03-07-2026  18:05:09  80  6\r\n");
  EXPECT_FALSE(HeldOpen(LogPath()));

  std::filesystem::rename(LogPath(), folder + "/log.old");
  Pass({Conn("203.0.113.10", 7, 80), Conn("203.0.113.10", 8, 80)});
  EXPECT_EQ(LogText(), "203.0.113.10  03-07-2026  18:05:09  80  8\r\n");
  EXPECT_FALSE(HeldOpen(LogPath()));
  EXPECT_FALSE(HeldOpen(folder + "/log.old"));
}

// Each new ban is also one line on standard error, the log's fields after "velmora: " and no
// CR, whether log.txt takes its line or not; an address already banned adds none.
TEST_F(AttackLogTest, EachNewBanIsALineOnStandardErrorToo) {
  state.MaxConex = 2;
  state.List1.Append("198.51.100.1");
  stack.rows = {Conn("203.0.113.9", 1234, 80), Conn("203.0.113.9", 1235, 80), Conn("198.51.100.1", 7, 80),
                Conn("198.51.100.1", 8, 80),   Conn("10.0.0.200", 65535, 5),  Conn("10.0.0.200", 9, 5)};
  ModGetStack::TcpTableChanged();
  testing::internal::CaptureStderr();
  guard::RefreshList(state, window, *actions);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velmora: 203.0.113.9  03-07-2026  18:05:09  80  1235\n"
            "velmora: 10.0.0.200  03-07-2026  18:05:09  5  9\n");
  EXPECT_EQ(LogText(),
            "203.0.113.9  03-07-2026  18:05:09  80  1235\r\n"
            "10.0.0.200  03-07-2026  18:05:09  5  9\r\n");

  state.List1.Clear();
  LogTo(folder + "/missing");
  testing::internal::CaptureStderr();
  BanOnce();
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("velmora: 203.0.113.9  03-07-2026  18:05:09  7777  2\n"), std::string::npos) << told;
}

}  // namespace
}  // namespace guard_test
