#include "platform/kernel/address_message.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crafted_datagram.h"

namespace platform {
namespace {

using namespace crafted;

struct Attribute {
  std::uint16_t type;
  std::vector<std::uint8_t> payload;
  int length_change = 0;  // added to the honest rta_len
};

std::vector<std::uint8_t> V4(const char* dotted) {
  in_addr address{};
  inet_pton(AF_INET, dotted, &address);
  return Bytes(address);
}
std::vector<std::uint8_t> V6(const char* text) {
  in6_addr address{};
  inet_pton(AF_INET6, text, &address);
  return Bytes(address);
}

// An ifaddrmsg of `family` on interface 7, then the attributes, each padded.
std::vector<std::uint8_t> Body(std::uint8_t family, const std::vector<Attribute>& attributes) {
  ifaddrmsg info{};
  info.ifa_family = family;
  info.ifa_prefixlen = family == AF_INET ? 24 : 64;
  info.ifa_index = 7;
  std::vector<std::uint8_t> body = Bytes(info);
  for (const Attribute& a : attributes) {
    rtattr header{};
    header.rta_type = a.type;
    header.rta_len =
        static_cast<std::uint16_t>(static_cast<int>(RTA_LENGTH(a.payload.size())) + a.length_change);
    const std::vector<std::uint8_t> head = Bytes(header);
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), a.payload.begin(), a.payload.end());
    body.resize(RTA_ALIGN(body.size()));
  }
  return body;
}

struct Case {
  const char* name;
  std::uint16_t type;
  std::vector<std::uint8_t> body;
  std::optional<std::string> address;  // nothing: no change is read
  bool added = true;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class AddressMessages : public testing::TestWithParam<Case> {};

TEST_P(AddressMessages, GiveTheInterfacesOwnAddress) {
  const Case& c = GetParam();
  const std::vector<std::uint8_t> datagram = Datagram({Message{c.type, c.body}});
  const auto* message = reinterpret_cast<const nlmsghdr*>(datagram.data());
  const std::optional<AddressChange> change = ReadAddressMessage(*message);
  ASSERT_EQ(change.has_value(), c.address.has_value());
  if (!change) return;
  EXPECT_EQ(change->address.Text(), *c.address);
  EXPECT_TRUE(change->address.IsSingle());
  EXPECT_EQ(change->added, c.added);
  EXPECT_EQ(change->interface, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressMessages,
    testing::Values(
        Case{"Ipv4", RTM_NEWADDR, Body(AF_INET, {{IFA_ADDRESS, V4("10.1.2.3")}, {IFA_LOCAL, V4("10.1.2.3")}}),
             "10.1.2.3"},
        // A point-to-point link: IFA_ADDRESS is the peer's.
        Case{"PointToPointIsTheLocalOne", RTM_NEWADDR,
             Body(AF_INET, {{IFA_ADDRESS, V4("10.9.9.9")}, {IFA_LOCAL, V4("10.1.2.3")}}), "10.1.2.3"},
        Case{"Ipv6HasOnlyTheAddress", RTM_NEWADDR, Body(AF_INET6, {{IFA_ADDRESS, V6("2001:db8::7")}}),
             "2001:db8::7"},
        Case{"Deleted", RTM_DELADDR, Body(AF_INET, {{IFA_LOCAL, V4("10.1.2.3")}}), "10.1.2.3", false},
        Case{"OtherAttributesAreSkipped", RTM_NEWADDR,
             Body(AF_INET, {{IFA_LABEL, {'e', 't', 'h', '0', 0}}, {IFA_LOCAL, V4("10.1.2.3")}}), "10.1.2.3"},
        Case{"AnotherType", RTM_NEWLINK, Body(AF_INET, {{IFA_LOCAL, V4("10.1.2.3")}}), std::nullopt},
        Case{"AnotherFamily", RTM_NEWADDR, Body(AF_PACKET, {{IFA_LOCAL, V4("10.1.2.3")}}), std::nullopt},
        Case{"NoAddress", RTM_NEWADDR, Body(AF_INET, {{IFA_LABEL, {'l', 'o', 0}}}), std::nullopt},
        Case{"Ipv6LengthInAnIpv4Message", RTM_NEWADDR, Body(AF_INET, {{IFA_LOCAL, V6("2001:db8::7")}}),
             std::nullopt},
        Case{"AttributePastTheMessage", RTM_NEWADDR, Body(AF_INET, {{IFA_LOCAL, V4("10.1.2.3"), 8}}),
             std::nullopt},
        Case{"AttributeShorterThanItsHeader", RTM_NEWADDR, Body(AF_INET, {{IFA_LOCAL, {}, -1}}),
             std::nullopt},
        Case{"NoRoomForTheHeader", RTM_NEWADDR, std::vector<std::uint8_t>(3, 0), std::nullopt}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace platform
