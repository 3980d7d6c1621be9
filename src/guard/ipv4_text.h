#pragma once
// IPv4 addresses as the ban list holds them: dotted quads.
#include <cstdint>
#include <optional>
#include <string_view>

namespace guard {

// The address `text` names, as it lies in a table row (network order: the first octet in
// the lowest byte). Only the plain form is taken: four decimal octets of 0 to 255 joined
// by dots, without blanks, signs or leading zeros ("010.0.0.1" could be read as octal).
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

}  // namespace guard
