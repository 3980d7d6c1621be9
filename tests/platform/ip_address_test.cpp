#include "platform/ip_address.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace platform {
namespace {

struct TextCase {
  const char* typed;
  const char* text;  // as Text() gives it back; null: refused
};

// What is taken, and how it reads back: the canonical text of RFC 5952.
TEST(IpAddressParse, TakesTheStandardFormsAndReadsThemBackCanonically) {
  const TextCase cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.1.2.3/32", "10.1.2.3"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a lone zero group is not "::"
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
      {"::", "::"},
      {"::1", "::1"},
      {"fd96::66", "fd96::66"},
      {"2001:db8:1:2::/64", "2001:db8:1:2::/64"},
      {"2001:db8::1/128", "2001:db8::1"},
      {"::ffff:198.51.100.7", "198.51.100.7"},  // mapped: the IPv4 address
      {"::ffff:10.0.0.0/104", "10.0.0.0/8"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"256.1.1.1", nullptr},
      {"010.0.0.1", nullptr},  // could be read as octal
      {" 1.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"+1.2.3.4", nullptr},
      {"1.2.3.4/33", nullptr},
      {"1.2.3.4/", nullptr},
      {"1.2.3.4/08", nullptr},
      {"1.2.3.4/-1", nullptr},
      {"1.2.3.4/-0", nullptr},  // a sign, though the number is 0
      {"2001:db8::/-0", nullptr},
      {"2001:db8::1/129", nullptr},
      {"2001:db8::1::2", nullptr},
      {"2001:db8:::1", nullptr},
      {"fe80::1%eth0", nullptr},
      {"12345::1", nullptr},
      {"::ffff:10.0.0.0/95", nullptr},
      {"1.2.3.4/8/8", nullptr},
      {"2001:db8:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:20", nullptr},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::optional<IpAddress> parsed = ParseIpAddress(c.typed);
    if (c.text == nullptr) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->Text(), c.text);
      EXPECT_EQ(ParseIpAddress(parsed->Text()), parsed) << "the text parses back to the same value";
    }
  }
}

TEST(IpAddressParse, KeepsHostBitsAsWrittenSoTheyCanBeRefused) {
  const std::optional<IpAddress> wide = ParseIpAddress("192.168.1.5/16");
  ASSERT_TRUE(wide.has_value());
  EXPECT_TRUE(wide->HasHostBits());
  EXPECT_EQ(wide->Prefix(16).Text(), "192.168.0.0/16");
  EXPECT_FALSE(ParseIpAddress("192.168.0.0/16")->HasHostBits());
  EXPECT_TRUE(ParseIpAddress("2001:db8::1/64")->HasHostBits());
}

TEST(IpAddressFamilies, RowFormsAndMappedFolding) {
  // 10.97.0.66 as an IPv4 row holds it: the first octet in the lowest byte.
  const std::uint32_t row = 10U | (97U << 8) | (0U << 16) | (66U << 24);
  const IpAddress v4 = IpAddress::FromV4(row);
  EXPECT_TRUE(v4.IsV4());
  EXPECT_EQ(v4.Text(), "10.97.0.66");
  EXPECT_EQ(v4.V4(), row);

  std::array<std::uint8_t, 16> mapped{};
  mapped[10] = 0xFF;
  mapped[11] = 0xFF;
  mapped[12] = 10;
  mapped[13] = 97;
  mapped[15] = 66;
  EXPECT_EQ(IpAddress::FromV6(mapped), v4);

  std::array<std::uint8_t, 16> v6{};
  v6[0] = 0xFD;
  v6[1] = 0x96;
  v6[15] = 0x66;
  const IpAddress six = IpAddress::FromV6(v6);
  EXPECT_TRUE(six.IsV6());
  EXPECT_EQ(six.V4(), 0U);
  EXPECT_EQ(six.Text(), "fd96::66");
  EXPECT_NE(six, v4);
}

TEST(IpAddressPrefixes, ContainmentKeepsToOneFamilyAndToLongerPrefixes) {
  const IpAddress net = *ParseIpAddress("2001:db8:1:2::/64");
  EXPECT_TRUE(net.Contains(*ParseIpAddress("2001:db8:1:2:ffff::1")));
  EXPECT_TRUE(net.Contains(*ParseIpAddress("2001:db8:1:2:8000::/65")));
  EXPECT_TRUE(net.Contains(net));
  EXPECT_FALSE(net.Contains(*ParseIpAddress("2001:db8:1:3::1")));
  EXPECT_FALSE(net.Contains(*ParseIpAddress("2001:db8:1::/48")));
  EXPECT_FALSE(ParseIpAddress("0.0.0.0/0")->Contains(*ParseIpAddress("::1")));
  EXPECT_TRUE(ParseIpAddress("0.0.0.0/0")->Contains(*ParseIpAddress("203.0.113.9")));
  EXPECT_EQ(ParseIpAddress("2001:db8:1:2:3:4:5:6")->Prefix(64), net);
  EXPECT_EQ(ParseIpAddress("2001:db8::1")->Prefix(200).Text(), "2001:db8::1");
  EXPECT_EQ(ParseIpAddress("2001:db8::1")->Prefix(-3).Text(), "::/0");
  EXPECT_EQ(ParseIpAddress("203.0.113.77")->Prefix(25).Text(), "203.0.113.0/25");
}

TEST(IpAddressKinds, LoopbackAndUnspecifiedInBothFamilies) {
  struct Case {
    const char* text;
    bool loopback;
    bool unspecified;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false}, {"127.9.9.9", true, false}, {"0.0.0.0", false, true},
      {"::1", true, false},       {"::", false, true},        {"::2", false, false},
      {"10.0.0.1", false, false}, {"1::", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const IpAddress address = *ParseIpAddress(c.text);
    EXPECT_EQ(address.IsLoopback(), c.loopback);
    EXPECT_EQ(address.IsUnspecified(), c.unspecified);
  }
}

TEST(IpAddressOrder, SortsByFamilyThenAddressThenPrefixLength) {
  const std::set<IpAddress> sorted = {*ParseIpAddress("2001:db8::1"), *ParseIpAddress("10.0.0.0/8"),
                                      *ParseIpAddress("10.0.0.0"), *ParseIpAddress("9.255.255.255"),
                                      *ParseIpAddress("::1")};
  std::string order;
  for (const IpAddress& address : sorted) order += address.Text() + " ";
  EXPECT_EQ(order, "9.255.255.255 10.0.0.0/8 10.0.0.0 ::1 2001:db8::1 ");
}

TEST(IpAddressHash, EqualValuesHashAlikeAndPrefixesStayApart) {
  std::unordered_set<IpAddress, IpAddressHash> seen;
  seen.insert(*ParseIpAddress("2001:db8:1:2::/64"));
  seen.insert(*ParseIpAddress("2001:db8:1:2::"));
  seen.insert(*ParseIpAddress("::ffff:10.0.0.1"));
  EXPECT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen.count(*ParseIpAddress("10.0.0.1")), 1U);
  EXPECT_EQ(seen.count(*ParseIpAddress("2001:db8:1:2:0::/64")), 1U);
}

}  // namespace
}  // namespace platform
