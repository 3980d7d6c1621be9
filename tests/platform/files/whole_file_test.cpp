#include "platform/files/whole_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"
#include "support/unprivileged_child.h"

namespace {

TEST(ReadWholeFile, ReadsAFileUpToTheCap) {
  TempFolder folder;
  const std::string path = folder.Write("f", std::string(100, 'x'));
  const platform::WholeFile file = platform::ReadWholeFile(path.c_str(), 100);
  EXPECT_EQ(file.error, 0);
  EXPECT_FALSE(file.tooLarge);
  EXPECT_EQ(file.bytes, std::string(100, 'x'));
}

// What it refuses, each with its own reason and nothing read.
TEST(ReadWholeFile, RefusesWhatIsNotASmallRegularFile) {
  TempFolder folder;
  const std::string large = folder.Write("large", std::string(101, 'x'));
  const std::string target = folder.Write("target", "ban 1 hand 203.0.113.9\n");
  std::filesystem::create_symlink(target, folder.File("link"));
  ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);

  const platform::WholeFile tooLarge = platform::ReadWholeFile(large.c_str(), 100);
  EXPECT_TRUE(tooLarge.tooLarge);
  EXPECT_TRUE(tooLarge.bytes.empty());
  const platform::WholeFile link = platform::ReadWholeFile(folder.File("link").c_str(), 100);
  EXPECT_EQ(link.error, ELOOP);
  EXPECT_TRUE(link.bytes.empty());
  const platform::WholeFile fifo = platform::ReadWholeFile(folder.File("fifo").c_str(), 100);
  EXPECT_TRUE(fifo.notRegular);
  const platform::WholeFile missing = platform::ReadWholeFile(folder.File("none").c_str(), 100);
  EXPECT_EQ(missing.error, ENOENT);
}

TEST(ReplaceWholeFile, ReplacesTheFileAndLeavesNoTemporary) {
  TempFolder folder;
  folder.Write("f", "old contents, longer than the new\n");
  // One left by a write that a crash cut short.
  folder.Write("f.tmp", "half");
  ASSERT_EQ(platform::ReplaceWholeFile(folder.path(), "f", "new\n", 0640), 0);
  std::ifstream in(folder.File("f"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "new\n");
  EXPECT_FALSE(std::filesystem::exists(folder.File("f.tmp")));
  struct stat info {};
  ASSERT_EQ(::stat(folder.File("f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A link put where the temporary goes is removed, never written through.
TEST(ReplaceWholeFile, NeverWritesThroughALinkInTheTemporarysPlace) {
  TempFolder folder;
  const std::string victim = folder.Write("victim", "keep\n");
  std::filesystem::create_symlink(victim, folder.File("f.tmp"));
  ASSERT_EQ(platform::ReplaceWholeFile(folder.path(), "f", "new\n", 0640), 0);
  std::ifstream in(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "keep\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.File("f")));
}

// A failed replace leaves the old file whole: here the name is a folder, which rename
// cannot replace by a file.
TEST(ReplaceWholeFile, AFailureLeavesTheOldAndNoTemporary) {
  TempFolder folder;
  std::filesystem::create_directory(folder.File("f"));
  folder.Write("f/inside", "x");
  EXPECT_EQ(platform::ReplaceWholeFile(folder.path(), "f", "new\n", 0640), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("f")));
  EXPECT_FALSE(std::filesystem::exists(folder.File("f.tmp")));
  EXPECT_EQ(platform::ReplaceWholeFile(folder.File("missing"), "f", "new\n", 0640), ENOENT);
}

// The service's user replaces its own file in a folder of root's that its group may write
// to, with the sticky bit (the README's set-up for RecordarBaneos): it may replace what it
// made, never a file of root's such as Config.ini.
TEST(ReplaceWholeFile, AGroupMemberInAStickyFolderReplacesOnlyItsOwnFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of root's for nobody's group";
  TempFolder base;
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  const std::string folder = base.File("velmora");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  constexpr gid_t kNogroup = 65534;
  ASSERT_EQ(::chown(folder.c_str(), 0, kNogroup), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 01775), 0);
  base.Write("velmora/Config.ini", "[Configuracion]\n");

  EXPECT_EQ(InUnprivilegedChild([&] {
              if (platform::ReplaceWholeFile(folder, "baneos.txt", "one\n", 0640) != 0) return 1;
              if (platform::ReplaceWholeFile(folder, "baneos.txt", "two\n", 0640) != 0) return 2;
              return platform::ReplaceWholeFile(folder, "Config.ini", "[Configuracion]\nMaxConex=0\n",
                                                0640) == EPERM
                         ? 0
                         : 3;
            }),
            0);
  std::ifstream kept(base.File("velmora/baneos.txt"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "two\n");
  std::ifstream config(base.File("velmora/Config.ini"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>()),
            "[Configuracion]\n");
  EXPECT_FALSE(std::filesystem::exists(base.File("velmora/Config.ini.tmp")));
}

}  // namespace
