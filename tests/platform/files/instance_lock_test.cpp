// The installation's one-copy lock: one holder per folder, gone with its process however
// it ends, and nothing under the lock file's name (a link, a FIFO, a file others may
// open) that lets someone else hold it or hang a start.
#include "platform/files/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/ci.h"
#include "support/flock_holder.h"
#include "support/temp_folder.h"
#include "support/unprivileged_child.h"

namespace {

using State = platform::InstanceLock::State;

// Another process that tries the lock of a folder and says what came of it; holds it while
// it lives, and dies by SIGKILL, which gives it no chance to let go of anything.
class Holder {
 public:
  explicit Holder(const std::string& folder) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(INSTANCE_LOCK_HOLDER, INSTANCE_LOCK_HOLDER, folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::FILE* said = ::fdopen(out[0], "r");
    char line[32] = {};
    if (said != nullptr && std::fgets(line, sizeof line, said) != nullptr) answer_ = line;
    if (said != nullptr) std::fclose(said);
    if (!answer_.empty() && answer_.back() == '\n') answer_.pop_back();
  }
  ~Holder() { Kill(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  const std::string& answer() const { return answer_; }
  pid_t pid() const { return pid_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string answer_;
};

struct HolderCase {
  const char* name;
  bool killed;  // the first holder is killed before this process asks
  State here;   // what this process then gets
};

class InstanceLockHeld : public ::testing::TestWithParam<HolderCase> {};

TEST_P(InstanceLockHeld, OnlyALiveHolderKeepsIt) {
  TempFolder folder;
  Holder first(folder.path());
  ASSERT_EQ(first.answer(), "Locked");
  EXPECT_EQ(support::FlockHolder(folder.File("velmora.lock")), first.pid());
  if (GetParam().killed) first.Kill();
  platform::InstanceLock here(folder.path());
  EXPECT_EQ(here.TryLock(), GetParam().here);
  // Refused, it knows whom by: the refusal names the process.
  EXPECT_EQ(here.Holder(), GetParam().here == State::HeldElsewhere ? first.pid() : 0);
  // A third process is refused either way: by the first holder, or by this one.
  EXPECT_EQ(Holder(folder.path()).answer(), "HeldElsewhere");
}

INSTANTIATE_TEST_SUITE_P(
    Holders, InstanceLockHeld,
    ::testing::Values(HolderCase{"ASecondStartIsRefusedWhileTheFirstLives", false, State::HeldElsewhere},
                      HolderCase{"AKilledHolderLeavesNothingBehind", true, State::Locked}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(InstanceLock, OneHolderPerFolderInOneProcessToo) {
  TempFolder folder;
  TempFolder other;
  {
    platform::InstanceLock here(folder.path());
    ASSERT_EQ(here.TryLock(), State::Locked);
    EXPECT_EQ(here.TryLock(), State::Locked) << "asking again keeps the lock";
    platform::InstanceLock twin(folder.path());
    EXPECT_EQ(twin.TryLock(), State::HeldElsewhere);
    // Another installation is another lock.
    platform::InstanceLock beside(other.path());
    EXPECT_EQ(beside.TryLock(), State::Locked);
    EXPECT_EQ(Holder(other.path()).answer(), "HeldElsewhere");
  }
  EXPECT_EQ(Holder(folder.path()).answer(), "Locked") << "let go with the object";
}

// Made for the program's user alone when missing; an existing one keeps its mode and bytes.
TEST(InstanceLock, AMissingFileIsMadeWithMode0600) {
  TempFolder folder;
  const mode_t umask = ::umask(0);
  {
    platform::InstanceLock lock(folder.path());
    EXPECT_EQ(lock.TryLock(), State::Locked);
  }
  ::umask(umask);
  struct stat info {};
  ASSERT_EQ(::stat(folder.File("velmora.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  TempFolder installed;
  ASSERT_EQ(::chmod(installed.Write("velmora.lock", "kept").c_str(), 0640), 0);
  platform::InstanceLock lock(installed.path());
  EXPECT_EQ(lock.TryLock(), State::Locked);
  ASSERT_EQ(::stat(installed.File("velmora.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::ifstream kept(installed.File("velmora.lock"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// What may stand under the lock file's name in a folder: each is refused at once, nothing
// it names is created or touched, and no start waits on it.
struct StandingCase {
  const char* name;
  std::function<void(const TempFolder&)> make;
  State state;
  int error;  // for CannotOpen
};

class InstanceLockFile : public ::testing::TestWithParam<StandingCase> {};

TEST_P(InstanceLockFile, IsUsedOnlyWhenItIsAFileOfTheInstallation) {
  const StandingCase& c = GetParam();
  TempFolder folder;
  c.make(folder);
  platform::InstanceLock lock(folder.path());
  EXPECT_EQ(lock.TryLock(), c.state);
  if (c.state == State::CannotOpen) {
    EXPECT_EQ(lock.Error(), c.error) << std::strerror(lock.Error());
  }
  EXPECT_EQ(lock.Path(), folder.File("velmora.lock"));
  EXPECT_FALSE(std::filesystem::exists(folder.File("created")));
  std::ifstream target(folder.File("target"));
  if (target) {
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "untouched");
  }
}

void Mode(const TempFolder& folder, mode_t mode) {
  ASSERT_EQ(::chmod(folder.Write("velmora.lock", "").c_str(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Standing, InstanceLockFile,
    ::testing::Values(
        StandingCase{"OwnerAndGroupOnly", [](const TempFolder& f) { Mode(f, 0660); }, State::Locked, 0},
        StandingCase{"ReadableByOthers", [](const TempFolder& f) { Mode(f, 0644); }, State::OpenToOthers, 0},
        StandingCase{"WritableByOthers", [](const TempFolder& f) { Mode(f, 0602); }, State::OpenToOthers, 0},
        StandingCase{"ALinkToAFile",
                     [](const TempFolder& f) {
                       f.Write("target", "untouched");
                       std::filesystem::create_symlink(f.File("target"), f.File("velmora.lock"));
                     },
                     State::CannotOpen, ELOOP},
        StandingCase{"ALinkToNothing",
                     [](const TempFolder& f) {
                       std::filesystem::create_symlink(f.File("created"), f.File("velmora.lock"));
                     },
                     State::CannotOpen, ELOOP},
        StandingCase{"AFifo", [](const TempFolder& f) { ::mkfifo(f.File("velmora.lock").c_str(), 0600); },
                     State::NotAFile, 0},
        StandingCase{"AFolder",
                     [](const TempFolder& f) { std::filesystem::create_directory(f.File("velmora.lock")); },
                     State::CannotOpen, EISDIR}),
    [](const auto& p) { return std::string(p.param.name); });

// A user outside the installation can neither make the file in its folder nor open the one
// there, and so can hold no lock that would make a start refuse itself.
TEST(InstanceLock, AnotherUserCanNeitherMakeNorOpenIt) {
  REQUIRE_OR_SKIP(::geteuid() == 0, "needs root to be another user");
  TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);  // as an installation folder is
  const auto triesAsNobody = [&] {
    return InUnprivilegedChild([&] {
      platform::InstanceLock lock(folder.path());
      return lock.TryLock() == State::CannotOpen && lock.Error() == EACCES ? 0 : 1;
    });
  };
  EXPECT_EQ(triesAsNobody(), 0) << "made the file";
  EXPECT_FALSE(std::filesystem::exists(folder.File("velmora.lock")));

  platform::InstanceLock lock(folder.path());
  ASSERT_EQ(lock.TryLock(), State::Locked);
  EXPECT_EQ(triesAsNobody(), 0) << "opened the file";
  // Nor in any other way: no mode of opening is left to nobody.
  EXPECT_EQ(InUnprivilegedChild([&] {
              for (const int how : {O_RDONLY, O_WRONLY, O_RDWR})
                if (::open(folder.File("velmora.lock").c_str(), how) >= 0) return 1;
              return 0;
            }),
            0);
}

}  // namespace
