#include "settings/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

struct Parse {
  std::string text;
  double expected;
};

class LenientNumberParse : public ::testing::TestWithParam<Parse> {};

TEST_P(LenientNumberParse, ReadsTheNumberAtTheStart) {
  EXPECT_EQ(settings::LenientNumber(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Decimal, LenientNumberParse,
                         ::testing::Values(Parse{"12", 12}, Parse{"1 2", 12}, Parse{"12abc", 12},
                                           Parse{"1,5", 1}, Parse{"abc", 0}, Parse{"", 0}, Parse{"   ", 0},
                                           Parse{"2.5", 2.5}, Parse{"-2.5", -2.5}, Parse{"+7", 7},
                                           Parse{" \t\n- 1 \n2 . 5", -12.5}, Parse{".5", 0.5}, Parse{"5.", 5},
                                           Parse{".", 0}, Parse{"-", 0}, Parse{"1.2.3", 1.2}, Parse{"--1", 0},
                                           Parse{"+-1", 0}, Parse{"0012", 12}, Parse{"0.0008", 0.0008},
                                           Parse{"1\r2", 1}, Parse{"x12", 0}));

INSTANTIATE_TEST_SUITE_P(Exponent, LenientNumberParse,
                         ::testing::Values(Parse{"1E3", 1000}, Parse{"1e3", 1000}, Parse{"1D3", 1000},
                                           Parse{"1d3", 1000}, Parse{"2.5D-1", 0.25}, Parse{"1E+2", 100},
                                           Parse{"1 E 2", 100}, Parse{"1E", 1}, Parse{"1E+", 1},
                                           Parse{"1Ex", 1}, Parse{"E3", 0}, Parse{"1E2.5", 100},
                                           Parse{"1E999", HUGE_VAL}, Parse{"-1D999", -HUGE_VAL},
                                           Parse{"1E-999", 0},
                                           Parse{"0." + std::string(400, '0') + "1E10", 0},
                                           Parse{"1" + std::string(400, '0'), HUGE_VAL}));

INSTANTIATE_TEST_SUITE_P(HexAndOctal, LenientNumberParse,
                         ::testing::Values(Parse{"&H10", 16}, Parse{"&hff", 255},
                                           Parse{"&HFFFFFFFF", 4294967295.0}, Parse{" & H 1 F", 31},
                                           Parse{"&H1G", 1}, Parse{"&H", 0}, Parse{"&O17", 15},
                                           Parse{"&o78", 7}, Parse{"&O", 0}, Parse{"&17", 0}, Parse{"&", 0},
                                           Parse{"-&H10", 0}, Parse{"&H1.5", 1}));

struct Rounding {
  double value;
  double expected;
};

class HalfToEven : public ::testing::TestWithParam<Rounding> {};

TEST_P(HalfToEven, RoundsToNearestAndHalvesToEven) {
  EXPECT_EQ(settings::RoundHalfEven(GetParam().value), GetParam().expected) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Values, HalfToEven,
                         ::testing::Values(Rounding{2.5, 2}, Rounding{3.5, 4}, Rounding{-2.5, -2},
                                           Rounding{-3.5, -4}, Rounding{0.5, 0}, Rounding{1.5, 2},
                                           Rounding{0.48, 0}, Rounding{2.4999999, 2}, Rounding{2.5000001, 3},
                                           Rounding{-0.7, -1}, Rounding{1e300, 1e300}, Rounding{0, 0}));

TEST(IntegerTargets, ClampToTheirRange) {
  constexpr auto i32min = std::numeric_limits<std::int32_t>::min();
  constexpr auto i32max = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(settings::ToInt32(2147483647.4), i32max);
  EXPECT_EQ(settings::ToInt32(2147483647.6), i32max);
  EXPECT_EQ(settings::ToInt32(2147483646.5), 2147483646);
  EXPECT_EQ(settings::ToInt32(-2147483648.5), i32min);
  EXPECT_EQ(settings::ToInt32(-3e12), i32min);
  EXPECT_EQ(settings::ToInt32(HUGE_VAL), i32max);
  EXPECT_EQ(settings::ToInt32(-HUGE_VAL), i32min);
  EXPECT_EQ(settings::ToInt32(std::nan("")), 0);
  EXPECT_EQ(settings::ToInt16(32767.5), 32767);
  EXPECT_EQ(settings::ToInt16(32766.5), 32766);
  EXPECT_EQ(settings::ToInt16(40000), 32767);
  EXPECT_EQ(settings::ToInt16(-32768.5), -32768);
  EXPECT_EQ(settings::ToInt16(-40000), -32768);
  EXPECT_EQ(settings::ToInt16(-1), -1);
  EXPECT_EQ(settings::ToInt16(std::nan("")), 0);
}

}  // namespace
