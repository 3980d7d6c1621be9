#include "guard/ipv4_text.h"

#include <algorithm>

#include "platform/ip_address.h"

namespace guard {

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  // A prefix, or an IPv6 form (the mapped one among them), is no plain dotted quad.
  // One look at each character: find_first_of searches the set anew for each.
  if (std::any_of(text.begin(), text.end(), [](char c) { return c == '/' || c == ':'; })) return std::nullopt;
  const std::optional<platform::IpAddress> address = platform::ParseIpAddress(text);
  if (!address) return std::nullopt;
  return address->V4();
}

}  // namespace guard
