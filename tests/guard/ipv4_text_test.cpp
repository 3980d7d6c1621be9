#include "guard/ipv4_text.h"

#include <gtest/gtest.h>

#include <optional>

#include "guard_fakes.h"

namespace guard_test {
namespace {

struct Ipv4Case {
  const char* name;
  const char* text;
  std::optional<const char*> address;  // as Addr() reads it, when the text is one
};

class Ipv4TextTest : public ::testing::TestWithParam<Ipv4Case> {};

TEST_P(Ipv4TextTest, TakesOnlyPlainDottedQuads) {
  const Ipv4Case& c = GetParam();
  const std::optional<std::uint32_t> parsed = guard::ParseIpv4(c.text);
  ASSERT_EQ(parsed.has_value(), c.address.has_value()) << c.text;
  if (parsed) {
    EXPECT_EQ(*parsed, Addr(*c.address));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ban, Ipv4TextTest,
    ::testing::Values(
        Ipv4Case{"Plain", "203.0.113.9", "203.0.113.9"}, Ipv4Case{"Zeros", "0.0.0.0", "0.0.0.0"},
        Ipv4Case{"Highest", "255.255.255.255", "255.255.255.255"},
        Ipv4Case{"FirstOctetInTheLowestByte", "10.0.0.200", "10.0.0.200"},
        Ipv4Case{"Empty", "", std::nullopt}, Ipv4Case{"Words", "hola mundo", std::nullopt},
        Ipv4Case{"OctetTooLarge", "256.1.1.1", std::nullopt}, Ipv4Case{"ThreeOctets", "10.0.0", std::nullopt},
        Ipv4Case{"FiveOctets", "10.0.0.1.2", std::nullopt},
        Ipv4Case{"LeadingZero", "010.0.0.1", std::nullopt},
        Ipv4Case{"FourDigits", "1000.0.0.1", std::nullopt}, Ipv4Case{"Blanks", " 10.0.0.1", std::nullopt},
        Ipv4Case{"TrailingBlank", "10.0.0.1 ", std::nullopt}, Ipv4Case{"Sign", "+10.0.0.1", std::nullopt},
        Ipv4Case{"EmptyOctet", "10..0.1", std::nullopt}, Ipv4Case{"TrailingDot", "10.0.0.1.", std::nullopt},
        Ipv4Case{"Range", "10.0.0.0/8", std::nullopt}, Ipv4Case{"Mapped", "::ffff:10.0.0.1", std::nullopt},
        Ipv4Case{"LongDigitRun", "10.0.0.000001", std::nullopt}),
    CaseName{});

}  // namespace
}  // namespace guard_test
