#include "platform/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/hash_mix.h"

namespace platform {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedHead = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
// Longer than any address with a prefix: refused before it is looked at.
constexpr std::size_t kLongestText = 64;

std::optional<std::array<std::uint8_t, 4>> ParseOctets(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t k = 0; k < octets.size(); ++k) {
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
    octets[k] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return octets;
}

std::optional<int> ParsePrefixLength(std::string_view text, int longest) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  // Digits alone: from_chars takes a sign, and "-0" would read as 0.
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0 || value > longest) {
    return std::nullopt;
  }
  return value;
}

void AppendHex(std::string& out, unsigned group) {
  char digits[4];
  char* end = std::to_chars(digits, digits + sizeof digits, group, 16).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

std::string V6Text(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t g = 0; g < groups.size(); ++g) groups[g] = (bytes[2 * g] << 8U) | bytes[2 * g + 1];
  // The longest run of zero groups, the first of equals; a lone zero group stays "0".
  int bestStart = -1;
  int bestLength = 1;
  for (int g = 0; g < 8;) {
    if (groups[static_cast<std::size_t>(g)] != 0) {
      ++g;
      continue;
    }
    int end = g;
    while (end < 8 && groups[static_cast<std::size_t>(end)] == 0) ++end;
    if (end - g > bestLength) {
      bestStart = g;
      bestLength = end - g;
    }
    g = end;
  }
  std::string text;
  for (int g = 0; g < 8; ++g) {
    if (g == bestStart) {
      text += "::";
      g += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    AppendHex(text, groups[static_cast<std::size_t>(g)]);
  }
  return text;
}

}  // namespace

IpAddress IpAddress::FromV4(std::uint32_t networkOrder) {
  IpAddress address;
  std::memcpy(address.bytes_.data(), &networkOrder, sizeof networkOrder);
  return address;
}

IpAddress IpAddress::FromV6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress address;
  if (std::equal(kMappedHead.begin(), kMappedHead.end(), bytes.begin())) {
    std::copy(bytes.begin() + 12, bytes.end(), address.bytes_.begin());
    return address;
  }
  address.family_ = Family::kV6;
  address.bytes_ = bytes;
  address.prefix_ = 128;
  return address;
}

std::uint32_t IpAddress::V4() const {
  if (!IsV4()) return 0;
  std::uint32_t networkOrder = 0;
  std::memcpy(&networkOrder, bytes_.data(), sizeof networkOrder);
  return networkOrder;
}

IpAddress IpAddress::Prefix(int length) const {
  IpAddress prefix = WithPrefixLength(length);
  const int kept = prefix.prefix_;
  for (int bit = kept; bit < 128; ++bit) {
    prefix.bytes_[static_cast<std::size_t>(bit / 8)] &= static_cast<std::uint8_t>(~(0x80U >> (bit % 8)));
  }
  return prefix;
}

IpAddress IpAddress::WithPrefixLength(int length) const {
  IpAddress same = *this;
  same.prefix_ = static_cast<std::uint8_t>(std::clamp(length, 0, FullLength()));
  return same;
}

bool IpAddress::Contains(const IpAddress& other) const {
  return other.family_ == family_ && other.prefix_ >= prefix_ &&
         other.Prefix(prefix_).bytes_ == Prefix(prefix_).bytes_;
}

bool IpAddress::IsLoopback() const {
  if (IsV4()) return bytes_[0] == 127;
  return std::all_of(bytes_.begin(), bytes_.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
         bytes_[15] == 1;
}

bool IpAddress::IsUnspecified() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0; });
}

std::string IpAddress::Text() const {
  std::string text;
  if (IsV4()) {
    for (std::size_t k = 0; k < 4; ++k) {
      if (k > 0) text += '.';
      text += std::to_string(bytes_[k]);
    }
  } else {
    text = V6Text(bytes_);
  }
  if (!IsSingle()) text += "/" + std::to_string(prefix_);
  return text;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (text.empty() || text.size() > kLongestText) return std::nullopt;
  std::string_view address = text;
  std::optional<std::string_view> length;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    address = text.substr(0, slash);
    length = text.substr(slash + 1);
  }
  IpAddress parsed;
  if (address.find(':') == std::string_view::npos) {
    const std::optional<std::array<std::uint8_t, 4>> octets = ParseOctets(address);
    if (!octets) return std::nullopt;
    std::uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, octets->data(), sizeof networkOrder);
    parsed = IpAddress::FromV4(networkOrder);
  } else {
    // inet_pton takes exactly the standard forms, the embedded dotted quad among them.
    char terminated[kLongestText + 1];
    address.copy(terminated, address.size());
    terminated[address.size()] = '\0';
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, terminated, bytes.data()) != 1) return std::nullopt;
    const bool mapped = std::equal(kMappedHead.begin(), kMappedHead.end(), bytes.begin());
    if (mapped && length) {
      // A mapped prefix is an IPv4 prefix only where it covers the whole mapping.
      const std::optional<int> bits = ParsePrefixLength(*length, 128);
      if (!bits || *bits < 96) return std::nullopt;
      return IpAddress::FromV6(bytes).WithPrefixLength(*bits - 96);
    }
    parsed = IpAddress::FromV6(bytes);
  }
  if (!length) return parsed;
  const std::optional<int> bits = ParsePrefixLength(*length, parsed.FullLength());
  if (!bits) return std::nullopt;
  return parsed.WithPrefixLength(*bits);
}

std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) {
  const std::optional<std::array<std::uint8_t, 4>> octets = ParseOctets(text);
  if (!octets) return std::nullopt;
  std::uint32_t networkOrder = 0;
  std::memcpy(&networkOrder, octets->data(), sizeof networkOrder);
  return networkOrder;
}

std::size_t IpAddressHash::operator()(const IpAddress& address) const {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, address.Bytes().data(), 8);
  std::memcpy(&low, address.Bytes().data() + 8, 8);
  // The same bits as another family or prefix length are another address.
  const std::uint64_t shape =
      static_cast<std::uint64_t>(address.PrefixLength()) << 8 | static_cast<std::uint64_t>(address.family());
  return static_cast<std::size_t>(MixHash(MixHash(high, low), shape));
}

}  // namespace platform
