#pragma once
// A second reading of the lenient number rules, for the fuzzer to hold the parser to: the
// blanks are dropped first, then the rest is read by a plain state machine; decimal text is
// converted by std::from_chars, radix digits are summed exactly, and integers are rounded
// by the C library's nearbyint in its round-to-even mode.
#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace fuzz {

struct ModelNumber {
  double value = 0;
  // False when the value lies beyond 2^53 and comes from &H or &O digits: the parser sums
  // them in double steps, so only the integer targets it clamps to are comparable.
  bool exact = true;
};

inline int RadixDigit(char c, int base) {
  int digit = 99;
  if (c >= '0' && c <= '9') digit = c - '0';
  if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
  return digit < base ? digit : -1;
}

inline ModelNumber RadixNumber(std::string_view digits, int base) {
  constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i < digits.size() && RadixDigit(digits[i], base) >= 0; ++i) {
    sum = sum * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(RadixDigit(digits[i], base));
    if (sum >= kExactLimit) return {std::numeric_limits<double>::infinity(), false};
  }
  return {static_cast<double>(sum), true};
}

inline ModelNumber DecimalNumber(std::string_view text) {
  std::size_t at = 0;
  const auto take = [&](auto accepts) {
    const std::size_t from = at;
    while (at < text.size() && accepts(text[at])) ++at;
    return text.substr(from, at - from);
  };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::string_view whole = take(isDigit);
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = take(isDigit);
  }
  if (whole.empty() && fraction.empty()) return {};

  std::string exponent;
  if (at < text.size() && std::string_view("EeDd").find(text[at]) != std::string_view::npos) {
    ++at;
    std::string sign;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++];
    const std::string_view digits = take(isDigit);
    if (!digits.empty()) exponent = sign + std::string(digits);
  }

  const std::string number =
      std::string(whole) + "." + std::string(fraction) + (exponent.empty() ? "" : "e" + exponent);
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Zero or infinite: which one follows from where the first significant digit stands.
    const std::string digits = std::string(whole) + std::string(fraction);
    long long scale =
        static_cast<long long>(whole.size()) - static_cast<long long>(digits.find_first_not_of('0'));
    long long power = 0;
    for (char c : exponent) {
      if (c >= '0' && c <= '9') power = std::min(power * 10 + (c - '0'), 1'000'000'000'000LL);
    }
    scale += exponent[0] == '-' ? -power : power;
    value = scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return {negative ? -value : value, true};
}

inline ModelNumber ModelLenientNumber(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') kept += c;
  }
  const std::string_view rest(kept);
  if (!rest.empty() && rest[0] == '&') {
    if (rest.size() >= 2 && (rest[1] == 'H' || rest[1] == 'h')) return RadixNumber(rest.substr(2), 16);
    if (rest.size() >= 2 && (rest[1] == 'O' || rest[1] == 'o')) return RadixNumber(rest.substr(2), 8);
    return {};
  }
  return DecimalNumber(rest);
}

template <typename Int>
Int ModelToInteger(double value) {
  if (std::isnan(value)) return 0;
  std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(value);
  if (rounded <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(rounded);
}

}  // namespace fuzz
