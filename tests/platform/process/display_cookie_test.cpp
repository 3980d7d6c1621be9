// The display's cookie across the capability drop: run as root, the program still reads a
// desktop user's 0600 cookie file once it holds CAP_NET_ADMIN alone, and the programs it
// starts later see XAUTHORITY as it was.
#include "platform/process/display_cookie.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/kernel/capabilities.h"
#include "support/ci.h"
#include "support/temp_folder.h"

namespace {

constexpr uid_t kNobody = 65534;
const std::string kCookie(
    "\x01\x00\x00\x04game\x00\x01"
    "0\x00\x12MIT-MAGIC-COOKIE-1\x00\x10secretsecretsecr",
    46);

std::string Contents(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a child that keeps the cookie, gives up its capabilities and then reads XAUTHORITY
// finds: 0 when it read the cookie, and after Restore the file named as before.
int InChildAfterTheDrop(const std::string& file, bool keep) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("XAUTHORITY", file.c_str(), 1);
    platform::DisplayCookie cookie;
    if (keep && cookie.Keep() != 0) ::_exit(2);
    if (platform::KeepOnlyNetAdmin() != 0) ::_exit(3);
    if (Contents(std::getenv("XAUTHORITY")) != kCookie) ::_exit(4);
    cookie.Restore();
    ::_exit(std::getenv("XAUTHORITY") == file ? 0 : 5);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

class DisplayCookieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OR_SKIP(::geteuid() == 0, "root's capabilities are what the drop takes");
    file_ = folder_.Write("Xauthority", kCookie);
    ASSERT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
  }
  TempFolder folder_;
  std::string file_;
};

TEST_F(DisplayCookieTest, ADesktopUsersCookieIsReadAfterTheDrop) {
  EXPECT_EQ(InChildAfterTheDrop(file_, /*keep=*/true), 0);
}

// Without the copy the same child cannot read it: the fault the copy mends.
TEST_F(DisplayCookieTest, WithoutTheCopyTheDropLocksRootOut) {
  EXPECT_EQ(InChildAfterTheDrop(file_, /*keep=*/false), 4);
}

// A cookie file that is no regular file is told, with its errno, and XAUTHORITY stays.
TEST_F(DisplayCookieTest, ACookieFileThatIsNoFileIsTold) {
  const std::string fifo = folder_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::chown(fifo.c_str(), kNobody, kNobody), 0);
  ::setenv("XAUTHORITY", fifo.c_str(), 1);
  platform::DisplayCookie cookie;
  EXPECT_NE(cookie.Keep(), 0);
  EXPECT_EQ(cookie.Path(), fifo);
  EXPECT_EQ(std::string(std::getenv("XAUTHORITY")), fifo);
  ::unsetenv("XAUTHORITY");
}

// A file of the process's own user is read after the drop as before: left as it is.
TEST_F(DisplayCookieTest, AnOwnCookieFileIsLeftAsItIs) {
  const std::string own = folder_.Write("own", kCookie);
  ::setenv("XAUTHORITY", own.c_str(), 1);
  platform::DisplayCookie cookie;
  EXPECT_EQ(cookie.Keep(), 0);
  EXPECT_EQ(std::string(std::getenv("XAUTHORITY")), own);
  ::unsetenv("XAUTHORITY");
}

}  // namespace
