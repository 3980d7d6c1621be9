#include "guard/ipv4_text.h"

#include "platform/ip_address.h"

namespace guard {

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  // A prefix, or an IPv6 form (the mapped one among them), is no plain dotted quad.
  if (text.find_first_of("/:") != std::string_view::npos) return std::nullopt;
  const std::optional<platform::IpAddress> address = platform::ParseIpAddress(text);
  if (!address) return std::nullopt;
  return address->V4();
}

}  // namespace guard
