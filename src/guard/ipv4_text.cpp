#include "guard/ipv4_text.h"

#include "platform/ip_address.h"

namespace guard {

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  // A prefix, or an IPv6 form (the mapped one among them), is no plain dotted quad.
  return platform::ParseDottedQuad(text);
}

}  // namespace guard
