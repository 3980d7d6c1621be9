#include "platform/files/file_search.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// One folder holding one of every kind of name the search can meet.
class FindPlainFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("Config.ini", "x");
    folder_.Write(".Config.ini", "x");
    const std::string readOnly = folder_.Write("readonly.ini", "x");
    fs::permissions(readOnly, fs::perms::owner_read);
    fs::create_directory(folder_.File("folder.ini"));
    fs::create_directory(folder_.File(".hidden"));
    folder_.Write(".hidden/Config.ini", "x");
    fs::create_symlink(folder_.File("Config.ini"), folder_.File("link-to-file.ini"));
    fs::create_symlink(folder_.File("folder.ini"), folder_.File("link-to-folder.ini"));
    fs::create_symlink(folder_.File("gone.ini"), folder_.File("dangling.ini"));
  }
  bool Find(const std::string& name) { return platform::FindPlainFile(folder_.File(name)); }
  TempFolder folder_;
};

TEST_F(FindPlainFile, FindsRegularFilesOnly) {
  EXPECT_TRUE(Find("Config.ini"));
  EXPECT_TRUE(Find("readonly.ini"));
  EXPECT_FALSE(Find("folder.ini"));
  EXPECT_FALSE(Find("missing.ini"));
  EXPECT_FALSE(Find("Config.ini/"));
  EXPECT_FALSE(platform::FindPlainFile(""));
}

TEST_F(FindPlainFile, HiddenNamesAreNotFound) {
  EXPECT_FALSE(Find(".Config.ini"));
  EXPECT_FALSE(Find(".hidden"));
  EXPECT_FALSE(Find("."));
  // Only the file's own name counts: a program kept under a hidden folder still works.
  EXPECT_TRUE(Find(".hidden/Config.ini"));
}

TEST_F(FindPlainFile, LinksCountByWhatTheyPointTo) {
  EXPECT_TRUE(Find("link-to-file.ini"));
  EXPECT_FALSE(Find("link-to-folder.ini"));
  EXPECT_FALSE(Find("dangling.ini"));
}

TEST_F(FindPlainFile, NameWithoutFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(folder_.path());
  EXPECT_TRUE(platform::FindPlainFile("Config.ini"));
  EXPECT_FALSE(platform::FindPlainFile(".Config.ini"));
  fs::current_path(before);
}

}  // namespace
