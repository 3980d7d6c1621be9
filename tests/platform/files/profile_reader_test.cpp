#include "platform/files/profile_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace {

struct Lookup {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  std::string expected;
};

// What the reader finds in a file, with "dflt" as the default.
class ProfileReaderLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(ProfileReaderLookup, FindsTheValueOrGivesTheDefault) {
  const Lookup& c = GetParam();
  TempFolder folder;
  const std::string path = folder.Write("t.ini", c.file);
  char buffer[64];
  const std::uint32_t count =
      platform::GetPrivateProfileStringA(c.section, c.key, "dflt", buffer, sizeof buffer, path.c_str());
  EXPECT_EQ(std::string(buffer, count), c.expected);
  EXPECT_EQ(buffer[count], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProfileReaderLookup,
    ::testing::Values(
        Lookup{"Plain", "[S]\nk=v\n", "S", "k", "v"},
        Lookup{"SectionAndKeyIgnoreCase", "[sEcCiOn]\nKeY=v\n", "SECCION", "key", "v"},
        Lookup{"CaseFoldsAsciiOnly", "[Configuraci\xF3n]\nk=v\n", "CONFIGURACI\xD3N", "k", "dflt"},
        Lookup{"BytesAboveAsciiMatchExactly", "[Configuraci\xF3n]\nk=v\n", "Configuraci\xF3n", "k", "v"},
        Lookup{"ValueBytesCopiedUnchanged", "[S]\nk=\xE9t\xE9 \x80\n", "S", "k", "\xE9t\xE9 \x80"},
        Lookup{"BlanksAroundNamesAndValue", " [ S ] \n \t k \t= \t v w \t\n", "S", "k", "v w"},
        Lookup{"CrLfLines", "[S]\r\na=1\r\nk=v\r\n", "S", "k", "v"},
        Lookup{"LastLineWithoutEnd", "[S]\nk=v", "S", "k", "v"},
        Lookup{"LastLineEndsInCr", "[S]\r\nk=v\r", "S", "k", "v"},
        Lookup{"LeadingUtf8MarkSkipped", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
        Lookup{"DoubleQuotesRemoved", "[S]\nk=\" v \"\n", "S", "k", " v "},
        Lookup{"SingleQuotesRemoved", "[S]\nk='v'\n", "S", "k", "v"},
        Lookup{"OnlyOnePairOfQuotes", "[S]\nk=\"'v'\"\n", "S", "k", "'v'"},
        Lookup{"QuotesOutsideBlanks", "[S]\nk=  \"v\"  \n", "S", "k", "v"},
        Lookup{"UnmatchedQuotesKept", "[S]\nk=\"v'\n", "S", "k", "\"v'"},
        Lookup{"LoneQuoteKept", "[S]\nk=\"\n", "S", "k", "\""},
        Lookup{"EmptyQuotesGiveEmpty", "[S]\nk=\"\"\n", "S", "k", ""},
        Lookup{"EmptyValueIsNotMissing", "[S]\nk=\n", "S", "k", ""},
        Lookup{"EqualsInValue", "[S]\nk=a=b\n", "S", "k", "a=b"},
        Lookup{"CommentLinesSkipped", "[S]\n;k=1\n  ; k=2\nk=3\n", "S", "k", "3"},
        Lookup{"CommentedSectionIsNoSection", ";[S]\nk=1\n", "S", "k", "dflt"},
        Lookup{"SemicolonInsideValueKept", "[S]\nk=1;2\n", "S", "k", "1;2"},
        Lookup{"LineWithoutEqualsIgnored", "[S]\nk\nk=v\n", "S", "k", "v"},
        Lookup{"FirstKeyWins", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        Lookup{"FirstSectionWins", "[S]\na=1\n[T]\nk=2\n[s]\nk=3\n", "S", "k", "dflt"},
        Lookup{"KeyBeforeAnySection", "k=1\n[S]\n", "S", "k", "dflt"},
        Lookup{"KeyOfAnotherSection", "[S]\n[T]\nk=1\n", "S", "k", "dflt"},
        Lookup{"SectionWithoutClosingBracket", "[S\nk=v\n", "S", "k", "v"},
        Lookup{"TextAfterClosingBracketIgnored", "[S] x\nk=v\n", "S", "k", "v"},
        Lookup{"MissingSection", "[T]\nk=v\n", "S", "k", "dflt"},
        Lookup{"MissingKey", "[S]\nj=v\n", "S", "k", "dflt"}, Lookup{"EmptyFile", "", "S", "k", "dflt"},
        Lookup{"KeyNameIsWholeName", "[S]\nkk=v\n", "S", "k", "dflt"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ProfileReader, MissingFileGivesTheDefault) {
  TempFolder folder;
  char buffer[16];
  const std::uint32_t count = platform::GetPrivateProfileStringA("S", "k", "dflt", buffer, sizeof buffer,
                                                                 folder.File("none.ini").c_str());
  EXPECT_EQ(std::string(buffer, count), "dflt");
}

TEST(ProfileReader, FolderGivesTheDefault) {
  TempFolder folder;
  char buffer[16];
  const std::uint32_t count =
      platform::GetPrivateProfileStringA("S", "k", "dflt", buffer, sizeof buffer, folder.path().c_str());
  EXPECT_EQ(std::string(buffer, count), "dflt");
}

TEST(ProfileReader, NullDefaultReadsAsEmpty) {
  TempFolder folder;
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(platform::GetPrivateProfileStringA("S", "k", nullptr, buffer, sizeof buffer,
                                               folder.File("none.ini").c_str()),
            0u);
  EXPECT_EQ(buffer[0], '\0');
}

struct Cut {
  std::uint32_t size;
  std::string expected;
};

class ProfileReaderCut : public ::testing::TestWithParam<Cut> {};

// The value, and the default just the same, come back cut to size - 1 and terminated; the
// bytes past the terminator are left alone.
TEST_P(ProfileReaderCut, CutsToSizeLessOne) {
  const Cut& c = GetParam();
  TempFolder folder;
  const std::string path = folder.Write("t.ini", "[S]\nk=abcdef\n");
  for (const char* key : {"k", "missing"}) {
    std::string buffer(10, '#');
    const std::uint32_t count =
        platform::GetPrivateProfileStringA("S", key, "abcdef", buffer.data(), c.size, path.c_str());
    EXPECT_EQ(count, c.expected.size()) << key;
    EXPECT_EQ(buffer.substr(0, count), c.expected) << key;
    if (c.size > 0) {
      EXPECT_EQ(buffer[count], '\0') << key;
    }
    EXPECT_EQ(buffer.substr(c.size), std::string(10 - c.size, '#')) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProfileReaderCut,
                         ::testing::Values(Cut{0, ""}, Cut{1, ""}, Cut{2, "a"}, Cut{6, "abcde"},
                                           Cut{7, "abcdef"}, Cut{10, "abcdef"}));

}  // namespace

namespace {

std::string Read(const std::string& path, const char* key) {
  char buffer[32];
  const std::uint32_t count =
      platform::GetPrivateProfileStringA("S", key, "dflt", buffer, sizeof buffer, path.c_str());
  return std::string(buffer, count);
}

// Each call looks at the file again: a changed, replaced, removed or different file is seen.
TEST(ProfileReader, SeesTheFileAsItIsNow) {
  TempFolder folder;
  const std::string path = folder.Write("t.ini", "[S]\nk=1\n");
  const std::string other = folder.Write("u.ini", "[S]\nk=other\n");
  EXPECT_EQ(Read(path, "k"), "1");
  EXPECT_EQ(Read(other, "k"), "other");
  folder.Write("t.ini", "[S]\nk=22\n");
  EXPECT_EQ(Read(path, "k"), "22");
  folder.Write("next.ini", "[S]\nk=3\n");
  std::filesystem::rename(folder.File("next.ini"), path);
  EXPECT_EQ(Read(path, "k"), "3");
  std::filesystem::remove(path);
  EXPECT_EQ(Read(path, "k"), "dflt");
}

}  // namespace
