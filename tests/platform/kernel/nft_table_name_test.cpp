#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/kernel/nft_ban_set.h"

namespace platform {
namespace {

struct Name {
  const char* label;
  std::string text;
  bool valid;
};
void PrintTo(const Name& name, std::ostream* out) { *out << name.label; }

class TableNames : public testing::TestWithParam<Name> {};

TEST_P(TableNames, AreLettersDigitsUnderscoresAndDashesAfterALetter) {
  EXPECT_EQ(NftBanSet::IsValidTableName(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TableNames,
    testing::Values(Name{"Default", "velmora", true}, Name{"OneLetter", "v", true},
                    Name{"EveryKind", "Velmora_2-b", true}, Name{"KernelLimit", std::string(255, 'a'), true},
                    Name{"PastKernelLimit", std::string(256, 'a'), false}, Name{"Empty", "", false},
                    Name{"LeadingDigit", "2velmora", false}, Name{"LeadingUnderscore", "_velmora", false},
                    Name{"LeadingDash", "-velmora", false}, Name{"Blank", "velmora test", false},
                    Name{"Semicolon", "velmora;flush", false}, Name{"Dot", "velmora.x", false},
                    Name{"Slash", "velmora/x", false}, Name{"Newline", "velmora\n", false},
                    Name{"Nul", std::string("velm\0ra", 7), false}, Name{"Accent", "velmor\xc3\xa1", false},
                    Name{"Quoted", "\"velmora\"", false}),
    [](const testing::TestParamInfo<Name>& param) { return param.param.label; });

// The name of a folder's table: the SHA-256 of its path (`printf %s PATH | sha256sum`).
TEST(NftBanSet, AFoldersTableIsNamedByTheDigestOfItsPath) {
  const std::string name = NftBanSet::TableNameFor("/opt/velmora");
  EXPECT_EQ(name, "velmora-4a57e649e1dc7854925ff779c0fe7a77997ac73e42d4b9057b1a32ced8b44d60");
  EXPECT_TRUE(NftBanSet::IsValidTableName(name));
}

// Folders no name may be shared by: one character apart, a prefix of the other, or two
// whose 32-bit FNV-1a hashes are equal (0x6a1d0882), found among a few hundred thousand
// paths as another administrator would.
TEST(NftBanSet, FoldersThatDifferKeepTablesApart) {
  const std::pair<std::string, std::string> pairs[] = {{"/opt/velmora", "/opt/velmorb"},
                                                       {"/opt/velmora", "/opt/velmora/"},
                                                       {"/srv/game139599", "/srv/game322382"},
                                                       {"", "/"}};
  for (const auto& [one, other] : pairs) {
    SCOPED_TRACE(one + " and " + other);
    EXPECT_NE(NftBanSet::TableNameFor(one), NftBanSet::TableNameFor(other));
    EXPECT_TRUE(NftBanSet::IsValidTableName(NftBanSet::TableNameFor(other)));
  }
}

TEST(NftBanSet, TableIsVelmoraUnlessNamed) {
  EXPECT_EQ(NftBanSet().table(), "velmora");
  EXPECT_EQ(NftBanSet("velmora-2").table(), "velmora-2");
}

}  // namespace
}  // namespace platform
