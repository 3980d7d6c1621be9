#pragma once
// An IPv4 or IPv6 address, or a prefix of one: what the guard counts, bans and is told to
// leave alone. One value type for both families, so that every list, set and message
// carries either; an IPv4-mapped IPv6 address is the IPv4 address it maps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class IpAddress {
 public:
  enum class Family : std::uint8_t { kV4 = 4, kV6 = 6 };

  // 0.0.0.0 as a single address.
  IpAddress() = default;
  // An address as an IPv4 table row holds it (network order: the first octet in the lowest byte).
  static IpAddress FromV4(std::uint32_t networkOrder);
  // Sixteen bytes in network order; an IPv4-mapped address (::ffff:a.b.c.d) gives the IPv4 one.
  static IpAddress FromV6(const std::array<std::uint8_t, 16>& bytes);

  Family family() const { return family_; }
  bool IsV4() const { return family_ == Family::kV4; }
  bool IsV6() const { return family_ == Family::kV6; }
  // Network order; an IPv4 address in the first four bytes, the rest zero.
  const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }
  // The IPv4 address as a row holds it; 0 for an IPv6 one.
  std::uint32_t V4() const;

  // 32 or 128 for a single address.
  int PrefixLength() const { return prefix_; }
  int FullLength() const { return IsV4() ? 32 : 128; }
  bool IsSingle() const { return prefix_ == FullLength(); }
  // The first `length` bits (clamped to 0 .. FullLength()), the others cleared.
  IpAddress Prefix(int length) const;
  // The same bits with `length` (clamped) as the prefix length; bits past it are kept.
  IpAddress WithPrefixLength(int length) const;
  // Whether bits are set past the prefix ("10.1.2.3/8").
  bool HasHostBits() const { return Prefix(prefix_).bytes_ != bytes_; }
  // Whether `other` (an address or a prefix of the same family) lies inside this one.
  bool Contains(const IpAddress& other) const;

  // 127.0.0.0/8 or ::1.
  bool IsLoopback() const;
  // 0.0.0.0 or ::.
  bool IsUnspecified() const;

  // "203.0.113.9", "2001:db8::1" (RFC 5952: lower case, no leading zeros, the longest run of
  // two or more zero groups as "::"), and "/len" after a prefix shorter than the family's.
  std::string Text() const;

  bool operator==(const IpAddress&) const = default;
  // Family, then bytes, then prefix length: an order for sorted lists and maps. Spelt out
  // rather than a defaulted <=>, whose synthesized comparison with 0 clang-tidy-14 mistakes
  // for a null pointer in every caller.
  friend bool operator<(const IpAddress& a, const IpAddress& b) {
    if (a.family_ != b.family_) return a.family_ < b.family_;
    if (a.bytes_ != b.bytes_) return a.bytes_ < b.bytes_;
    return a.prefix_ < b.prefix_;
  }

 private:
  Family family_ = Family::kV4;
  std::array<std::uint8_t, 16> bytes_{};
  std::uint8_t prefix_ = 32;
};

// An address or a prefix as typed: a dotted quad (four decimal octets 0..255, no leading
// zeros, which could be read as octal) or an IPv6 address in any of its standard forms,
// optionally followed by "/len" in plain decimal (0..32 or 0..128). Blanks, zone indices and
// anything else are refused. Host bits past the prefix are kept as written (see HasHostBits).
std::optional<IpAddress> ParseIpAddress(std::string_view text);
// A dotted quad alone, as ParseIpAddress reads it, in network order: what a list of plain
// IPv4 addresses parses at the cost of the octets alone.
std::optional<std::uint32_t> ParseDottedQuad(std::string_view text);

struct IpAddressHash {
  std::size_t operator()(const IpAddress& address) const;
};

}  // namespace platform
