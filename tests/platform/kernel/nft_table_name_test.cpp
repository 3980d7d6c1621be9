#include <gtest/gtest.h>

#include <cerrno>
#include <string>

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

TEST(NftBanSet, TableIsVelmoraUnlessNamed) {
  EXPECT_EQ(NftBanSet().table(), "velmora");
  EXPECT_EQ(NftBanSet("velmora-2").table(), "velmora-2");
}

}  // namespace
}  // namespace platform
