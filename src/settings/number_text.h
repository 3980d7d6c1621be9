#pragma once
// Numbers in the settings file: a lenient parse and the rounding to the targets' integers.
#include <cstdint>
#include <string_view>

namespace settings {

// Reads a number from the start of `text`. Spaces, tabs and line feeds are skipped
// wherever they stand. Either "&H" hexadecimal or "&O" octal digits, or an optional sign,
// decimal digits with at most one '.', and an optional exponent (E or D, either case, an
// optional sign, digits). Reading stops at the first character that does not fit; the
// number read so far is the result, 0 when there is none. Beyond a double's range the
// result is plus or minus infinity, or 0.
double LenientNumber(std::string_view text);

// Rounds to the nearest integer, an exact half to the even neighbour (2.5 -> 2, -2.5 -> -2).
double RoundHalfEven(double value);

// Rounded as above, then clamped to the target's range; NaN gives 0.
std::int32_t ToInt32(double value);
std::int16_t ToInt16(double value);

}  // namespace settings
