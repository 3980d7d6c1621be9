#include "fleet/ban_message.h"

#include <gtest/gtest.h>

#include <string>

namespace fleet {
namespace {

platform::IpAddress Address(const char* text) { return *platform::ParseIpAddress(text); }

// Each kind of message, IPv4 and IPv6, reads back as it was written.
TEST(BanMessageFormat, ReadsBackWhatItWrites) {
  const BanMessage messages[] = {
      {Address("203.0.113.9"), 1'766'000'000, 600, "game-1", BanKind::kAutomatic},
      {Address("198.51.100.7"), 1, kLongestHoldSeconds, "a", BanKind::kByHand},
      {Address("2001:db8:1:2::/64"), 1'766'000'000, 60, "host.example_2", BanKind::kAutomatic},
      {Address("2001:db8::1"), 1'766'000'000, 0, std::string(kLongestHostName, 'h'), BanKind::kLifted},
  };
  for (const BanMessage& message : messages) {
    const std::string line = Format(message);
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), kMostMessageBytes);
    const std::optional<BanMessage> read = Parse(line);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, message);
  }
  EXPECT_EQ(Format(messages[0]), "velmora-ban1 auto 203.0.113.9 1766000000 600 game-1");
}

// Anything but the one shape is dropped: a message comes from outside, as typed text does.
TEST(BanMessageFormat, RefusesEveryOtherShape) {
  const std::string refused[] = {
      "",
      "velmora-ban1",
      "velmora-ban1 auto 203.0.113.9 1766000000 600",                // no host
      "velmora-ban1 auto 203.0.113.9 1766000000 600 game-1 extra",   // a word too many
      "velmora-ban2 auto 203.0.113.9 1766000000 600 game-1",         // a later shape
      "velmora-ban1 drop 203.0.113.9 1766000000 600 game-1",         // no such kind
      "velmora-ban1 auto 203.0.113.9  1766000000 600 game-1",        // two blanks
      "velmora-ban1 auto 203.0.113.9 1766000000 600 game-1 ",        // a trailing blank
      " velmora-ban1 auto 203.0.113.9 1766000000 600 game-1",        // a leading one
      "velmora-ban1 auto 203.0.113.9 1766000000 600 game-1\n",       // a line end
      "velmora-ban1\tauto 203.0.113.9 1766000000 600 game-1",        // a tab
      "velmora-ban1 auto 203.000.113.9 1766000000 600 game-1",       // not an address
      "velmora-ban1 auto 2001:DB8::1 1766000000 600 game-1",         // not the canonical text
      "velmora-ban1 auto 2001:db8:0::1 1766000000 600 game-1",       // nor this
      "velmora-ban1 auto ::ffff:203.0.113.9 1766000000 600 game-1",  // nor a mapped one
      "velmora-ban1 auto 203.0.113.9/32 1766000000 600 game-1",      // nor a full-length prefix
      "velmora-ban1 auto 203.0.113.0/24 1766000000 600 game-1",      // no IPv4 ranges
      "velmora-ban1 auto 0.0.0.0 1766000000 600 game-1",             // unspecified
      "velmora-ban1 auto 0.0.0.0/0 1766000000 600 game-1",           // every address
      "velmora-ban1 auto :: 1766000000 600 game-1",
      "velmora-ban1 auto ::/0 1766000000 600 game-1",
      "velmora-ban1 auto 2001:db8::/32 1766000000 600 game-1",   // wider than a site
      "velmora-ban1 auto 2001:db8::1/64 1766000000 600 game-1",  // host bits past the prefix
      "velmora-ban1 auto 203.0.113.9 -5 600 game-1",             // a sign
      "velmora-ban1 auto 203.0.113.9 +5 600 game-1",
      "velmora-ban1 lift 203.0.113.9 1766000000 -0 game-1",       // a sign on a zero
      "velmora-ban1 auto 203.0.113.9 01766000000 600 game-1",     // a leading zero
      "velmora-ban1 auto 203.0.113.9 99999999999999 600 game-1",  // past any clock
      "velmora-ban1 auto 203.0.113.9 1766000000 0 game-1",        // a ban that holds no time
      "velmora-ban1 auto 203.0.113.9 1766000000 604801 game-1",   // past the longest hold
      "velmora-ban1 auto 203.0.113.9 1766000000 6e2 game-1",
      "velmora-ban1 lift 203.0.113.9 1766000000 600 game-1",  // a lift holds nothing
      "velmora-ban1 auto 203.0.113.9 1766000000 600 game/1",  // not a host name
      "velmora-ban1 auto 203.0.113.9 1766000000 600 " + std::string(kLongestHostName + 1, 'h'),
      "velmora-ban1 auto 203.0.113.9 1766000000 600 g\xC3\xA9",
      std::string("velmora-ban1 auto 203.0.113.9 1766000000 600 game-1\0", 52),
      "velmora-ban1 auto 203.0.113.9 1766000000 600 game-1;rm -rf /",
      "velmora-ban1 auto 203.0.113.9 1766000000 600 " + std::string(kMostMessageBytes, 'h'),  // oversized
  };
  for (const std::string& bytes : refused) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(Parse(bytes).has_value());
  }
}

// The stream keeps one message per subject: two addresses never share one, and every
// subject is a plain one (no wildcard, no empty word).
TEST(BanMessageFormat, GivesEachAddressASubjectOfItsOwn) {
  EXPECT_EQ(SubjectFor(Address("203.0.113.9")), "velmora.bans.203-0-113-9");
  EXPECT_EQ(SubjectFor(Address("2001:db8:1:2::/64")), "velmora.bans.2001:db8:1:2::/64");
  EXPECT_NE(SubjectFor(Address("2001:db8::1")), SubjectFor(Address("2001:db8::/64")));
  EXPECT_NE(SubjectFor(Address("10.0.0.1")), SubjectFor(Address("10.0.0.10")));
}

}  // namespace
}  // namespace fleet
