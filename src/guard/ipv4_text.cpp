#include "guard/ipv4_text.h"

#include <cstring>

namespace guard {

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  unsigned char octets[4];
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
    octets[k] = static_cast<unsigned char>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  std::uint32_t address = 0;
  std::memcpy(&address, octets, sizeof address);
  return address;
}

}  // namespace guard
