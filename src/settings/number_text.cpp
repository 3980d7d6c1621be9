#include "settings/number_text.h"

#include <locale.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace settings {
namespace {

// Walks the text, skipping the blanks that may stand anywhere in a number.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The next character that is not skipped, left in place; '\0' at the end.
  char Peek() {
    while (pos_ < text_.size() && IsSkipped(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void Take() { ++pos_; }

 private:
  static bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitValue(char c, int base) {
  int value = -1;
  if (IsDigit(c))
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

double ReadInteger(Reader& reader, int base) {
  double value = 0;
  for (int digit = DigitValue(reader.Peek(), base); digit >= 0; digit = DigitValue(reader.Peek(), base)) {
    value = value * base + digit;
    reader.Take();
  }
  return value;
}

// Appends the digits that follow; false when there were none.
bool TakeDigits(Reader& reader, std::string& out) {
  const std::size_t before = out.size();
  for (char c = reader.Peek(); IsDigit(c); c = reader.Peek()) {
    out += c;
    reader.Take();
  }
  return out.size() > before;
}

// The collected text holds only digits, one '.', 'e' and a sign, so the C locale's
// strtod reads it exactly, whatever locale the window has set, and gives HUGE_VAL or 0
// beyond a double's range.
double DecimalValue(const std::string& number) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(number.c_str(), nullptr, cLocale);
}

double ReadDecimal(Reader& reader) {
  bool negative = false;
  if (const char sign = reader.Peek(); sign == '+' || sign == '-') {
    negative = sign == '-';
    reader.Take();
  }
  std::string number;
  bool hasDigits = TakeDigits(reader, number);
  if (reader.Peek() == '.') {
    number += '.';
    reader.Take();
    hasDigits = TakeDigits(reader, number) || hasDigits;
  }
  if (!hasDigits) return 0;

  if (const char e = reader.Peek(); e == 'E' || e == 'e' || e == 'D' || e == 'd') {
    reader.Take();
    std::string exponent = "e";
    if (const char sign = reader.Peek(); sign == '+' || sign == '-') {
      exponent += sign;
      reader.Take();
    }
    if (TakeDigits(reader, exponent)) number += exponent;
  }
  const double value = DecimalValue(number);
  return negative ? -value : value;
}

template <typename Int>
Int RoundAndClamp(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = RoundHalfEven(value);
  if (rounded <= std::numeric_limits<Int>::min()) return std::numeric_limits<Int>::min();
  if (rounded >= std::numeric_limits<Int>::max()) return std::numeric_limits<Int>::max();
  return static_cast<Int>(rounded);
}

}  // namespace

double LenientNumber(std::string_view text) {
  Reader reader(text);
  if (reader.Peek() == '&') {
    reader.Take();
    const char radix = reader.Peek();
    if (radix == 'H' || radix == 'h') {
      reader.Take();
      return ReadInteger(reader, 16);
    }
    if (radix == 'O' || radix == 'o') {
      reader.Take();
      return ReadInteger(reader, 8);
    }
    return 0;
  }
  return ReadDecimal(reader);
}

double RoundHalfEven(double value) {
  const double down = std::floor(value);
  const double rest = value - down;  // exact for every double
  if (rest < 0.5) return down;
  if (rest > 0.5) return down + 1;
  return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

std::int32_t ToInt32(double value) { return RoundAndClamp<std::int32_t>(value); }
std::int16_t ToInt16(double value) { return RoundAndClamp<std::int16_t>(value); }

}  // namespace settings
