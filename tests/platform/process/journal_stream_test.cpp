// Which standard error is the journal's: the one JOURNAL_STREAM names by device and inode,
// and no other (a malformed name, another file, a redirection since).
#include "platform/process/journal_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace platform {
namespace {

std::string NameOf(int fd) {
  struct stat file {};
  EXPECT_EQ(::fstat(fd, &file), 0);
  return std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
}

TEST(JournalStream, OnlyTheStreamItNames) {
  TempFolder folder;
  const std::string journal = folder.Write("journal", "");
  const std::string other = folder.Write("other", "");
  // Standard error becomes the "journal" file for the test, and is put back after it.
  const int saved = ::dup(2);
  ASSERT_GE(saved, 0);
  std::FILE* stream = std::fopen(journal.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(::dup2(::fileno(stream), 2), 2);
  const std::string own = NameOf(2);
  std::FILE* elsewhere = std::fopen(other.c_str(), "w");
  const std::string otherName = NameOf(::fileno(elsewhere));
  struct Case {
    const char* what;
    std::string name;
    bool journal;
  };
  const std::vector<Case> cases = {
      {"its own device and inode", own, true},
      {"another file's", otherName, false},
      {"no name", "", false},
      {"a name with more after it", own + "x", false},
      {"a name without the inode", own.substr(0, own.find(':')), false},
      {"words", "journal", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsJournalStream(c.name.c_str()), c.journal) << c.what;
  }
  EXPECT_FALSE(IsJournalStream(nullptr));
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(stream);
  std::fclose(elsewhere);
}

}  // namespace
}  // namespace platform
