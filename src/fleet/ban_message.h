#pragma once
// What travels between the hosts of a fleet: one ban, or the lifting of one, as a single
// line of text. Every message comes from outside the host and is read as if an attacker
// wrote it: one shape, each field checked, nothing past a small size. A message can only
// ever say "ban this address or prefix for this long" or "lift it".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace fleet {

enum class BanKind : std::uint8_t {
  kAutomatic,  // the host's guard banned it for a flood
  kByHand,     // an operator banned it on that host
  kLifted,     // the ban is lifted on every host
};

struct BanMessage {
  platform::IpAddress address;   // a single address, or an IPv6 prefix
  std::int64_t when = 0;         // seconds since 1970 (UTC) at the publishing host
  std::int64_t holdSeconds = 0;  // how long the ban holds from `when`; 0 for a lift
  std::string host;              // the publishing host's fleet name
  BanKind kind = BanKind::kAutomatic;

  bool operator==(const BanMessage&) const = default;
};

// The largest message read; anything longer is dropped unread.
constexpr std::size_t kMostMessageBytes = 256;
// The longest hold a message may give: a week.
constexpr std::int64_t kLongestHoldSeconds = 7 * 24 * 3600;
// The widest IPv6 prefix a message may ban: no fleet message bans more than a site.
constexpr int kWidestV6Prefix = 48;
// A host's fleet name: 1 to this many letters, digits, '.', '-' or '_'.
constexpr std::size_t kLongestHostName = 64;

// Whether `name` may stand as a host's name in a message.
bool IsHostName(std::string_view name);

// Whether `address` is one a message may ban: a single IPv4 or IPv6 address, or an IPv6
// prefix of kWidestV6Prefix bits or more with no bits past it; never unspecified.
bool IsBannable(const platform::IpAddress& address);

// The line for `message`; every field must already be one Parse accepts.
std::string Format(const BanMessage& message);

// The message `bytes` hold, or nothing when they are not exactly one that Format writes
// (a field missing or extra, a number with a sign or a leading zero, an address not in its
// canonical text, a hold out of range, a lift with a hold, more than kMostMessageBytes).
std::optional<BanMessage> Parse(std::string_view bytes);

// The subject a message about `address` is published on: the stream keeps the last message
// of each subject, so a lift replaces the ban it lifts.
std::string SubjectFor(const platform::IpAddress& address);

// The subjects of every ban message: the stream's and the subscription's.
constexpr const char* kSubjects = "velmora.bans.>";

}  // namespace fleet
