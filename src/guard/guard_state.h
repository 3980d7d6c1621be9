#pragma once
// What the guard keeps between ticks: the window's lists and flags, and the settings it
// runs on. The engine owns one GuardState for the whole run; the scan pass and the clock
// read and write it in place.
#include <cstdint>

#include "guard/address_ranges.h"
#include "guard/connection_rule.h"
#include "guard/text_list.h"
#include "platform/host_addresses.h"

namespace guard {

struct GuardState {
  TextList List1;  // ban list, oldest first
  TextList List2;  // tally: remote address
  TextList List3;  // tally: local port
  TextList List4;  // tally: count
  TextList List5;  // allowed local ports

  bool Processing = false;
  bool PortAllowed = false;
  std::int32_t BanTickCount = 0;
  std::int32_t NPermitidos = 0;
  std::int16_t BlockPorts = 0;
  // A ban made by hand: the next tick that may scan does so, changed table or not, so
  // that the address's open connections are cut at once.
  bool ScanRequested = false;

  // From the settings, fixed once loaded.
  std::int32_t MaxConex = 0;
  std::int32_t BanTicks = 0;
  // IpsIgnoradas: remote addresses passed over like the loopback's.
  AddressRanges Ignored;

  // The listeners of the last table a pass walked: only the connections they accepted count.
  Listeners Listening;
  // IPv6: whether IPv6 connections are counted, and by prefixes of how many bits
  // (PrefijoIPv6); the lengths of the ban list's IPv6 entries, for its lookups.
  bool Ipv6 = false;
  std::int32_t Ipv6Prefix = 128;
  BannedPrefixes BannedV6;
  // The host's own addresses, passed over like the loopback's; null when none are known.
  const platform::HostAddresses* Host = nullptr;
};

}  // namespace guard
