#pragma once
// The connection snapshot: the host's TCP table, fetched and copied into text slots.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tcp_stack.h"

namespace ModGetStack {

struct ConnectionSlot {
  std::string Spare;
  std::int32_t ProcessId = 0;
  std::string LocalPort;
  std::string LocalPortRaw;
  std::string RemotePort;
  std::string RemotePortRaw;
  std::string LocalAddress;
  std::string LocalAddressRaw;
  std::string RemoteAddress;
  std::string RemoteAddressRaw;
  std::string State;
};

// Slots that exist from the start; a larger table adds slots, none is ever removed.
constexpr std::size_t kInitialSlots = 2001;

// Row count of the last successful fetch (with CopyIpv6 on, of both families).
extern std::int32_t ConnectionCount;
// The count stored by the previous change test that found a non-empty table.
extern std::int32_t LastConnectionCount;
// The stack's fingerprint of that table's sockets, stored with LastConnectionCount.
extern std::uint64_t LastTableFingerprint;
// The table of the last successful fetch, owned here and returned through the stack's
// FreeTable before the next fetch; null when none is held.
extern std::uint8_t* TcpTableBuffer;
// One slot per row of the largest table copied so far (at least kInitialSlots).
// Slots are overwritten in place by each copy and never cleared; only the copy writes them.
extern std::vector<ConnectionSlot> Connections;

// Slot `index` of Connections, which must have it.
inline const ConnectionSlot& ConnectionAt(std::int32_t index) {
  return Connections[static_cast<std::size_t>(index)];
}

// The stack every fetch and cut goes to. Must be set before the first tick.
// A table held from an earlier stack goes back to that stack first.
void UseStack(platform::TcpStack& stack);

// Returns any held table to the stack and puts the module back to its start: counts 0,
// kInitialSlots empty slots. For a clean start (tests) and before the stack goes away.
void Reset();

// Fetches a fresh table and tells whether it is non-empty and differs from the previous
// non-empty one in its row count or in which sockets it holds: a socket gone and another
// come between two looks leave the count as it was. A state change of the same sockets
// is no change. A failed fetch is no change and keeps both counts and the fingerprint.
bool TcpTableChanged();

// Whether the last change test left a non-empty table to copy, changed or not.
bool TableHeld();

// Copies the held table into Connections, yielding twice per row. A row whose remote
// address, remote port and local port are all 0 leaves its slot as it was; so does a row
// the same as the one its slot was last written from, whose texts the slot holds.
void BuildConnectionTable();

// Whether the last copy wrote slot `index` (false for rows it left untouched and for
// indices past its table).
bool WrittenByLastCopy(std::int32_t index);

// The row the last copy wrote slot `index` from (row `index` of its table), or null where
// WrittenByLastCopy is false.
const platform::TcpExRow* CopiedRow(std::int32_t index);

// The IPv6 row the last copy wrote slot `index` from, or null: an IPv4 slot, or one
// WrittenByLastCopy is false for. CopiedRow is null for an IPv6 slot.
const platform::Tcp6ExRow* CopiedRow6(std::int32_t index);

// The slot of the last fetched table's first IPv6 row: its IPv4 row count. IPv6 row j of
// the table is slot FirstIpv6Slot() + j.
std::int32_t FirstIpv6Slot();

// Whether the fetched table's IPv6 rows count too (IPv6=1): then ConnectionCount is both
// families' rows, the IPv6 ones copied after the IPv4 ones, their addresses in RFC 5952
// text and their raw address texts empty, each counted as the prefix of its remote address
// of `prefixLength` bits (PrefijoIPv6). Off (at start, and after Reset), the table is the
// IPv4 one alone.
void CopyIpv6(bool on, std::int32_t prefixLength);

// What the pass counts and bans slot `index`'s connection as: its remote address, or for
// an IPv6 slot of the last copy the prefix of it CopyIpv6 names ("2001:db8:1:2::/64", the
// bare address at 128).
const std::string& CountedAs(std::int32_t index);

// The index of the table's last row: ConnectionCount - 1.
std::int32_t LastConnectionIndex();

// A network-order address as it lies in a row, as a dotted quad.
std::string IpToString(std::uint32_t address);

// A raw port field (network order in the low 16 bits) in host order.
std::uint16_t PortToHost(std::uint32_t raw);

// The stack UseStack set, or null: the cutter sends its requests there.
platform::TcpStack* Stack();

}  // namespace ModGetStack
