#include "guard/connection_snapshot.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

#include "platform/ip_address.h"

#include "platform/yield.h"

namespace ModGetStack {

std::int32_t ConnectionCount = 0;
std::int32_t LastConnectionCount = 0;
std::uint64_t LastTableFingerprint = 0;
std::uint8_t* TcpTableBuffer = nullptr;
std::vector<ConnectionSlot> Connections(kInitialSlots);

namespace {

platform::TcpStack* stack = nullptr;

// Which slots the last copy wrote, for the rows below copiedRows, and the row each slot
// was last written from (all zero for a slot never written, which no written row is).
std::vector<bool> written;
std::vector<platform::TcpExRow> copied;
std::int32_t copiedRows = 0;
// The IPv6 rows, when the copy takes them, fill the slots after the IPv4 ones: from
// ipv4Rows on, slot ipv4Rows + j holds IPv6 row j, as copied6 remembers it.
bool withIpv6 = false;
std::int32_t ipv6Prefix = 128;
std::int32_t ipv4Rows = 0;
std::vector<platform::Tcp6ExRow> copied6;
std::vector<bool> written6;
// What each IPv6 slot is counted as: its remote address's prefix of ipv6Prefix bits.
std::vector<std::string> units6;

void ReturnTable() {
  if (TcpTableBuffer != nullptr && stack != nullptr) stack->FreeTable(TcpTableBuffer);
  TcpTableBuffer = nullptr;
}

platform::TcpExRow ReadRow(const std::uint8_t* table, std::int32_t index) {
  platform::TcpExRow row;
  std::memcpy(
      &row, table + platform::kTableHeaderBytes + platform::kTableRowBytes * static_cast<std::size_t>(index),
      sizeof row);
  return row;
}

bool SameRow(const platform::TcpExRow& a, const platform::TcpExRow& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The slots keep their strings' capacity from copy to copy, so a steady table copies
// without allocating.
void SetText(std::string& field, const char* text, const char* end) { field.assign(text, end); }

template <class Number>
void SetDecimal(std::string& field, Number value) {
  char text[12];
  SetText(field, text, std::to_chars(text, text + sizeof text, value).ptr);
}

char* FormatDotted(char* out, std::uint32_t address) {
  unsigned char octets[4];
  std::memcpy(octets, &address, sizeof octets);
  for (int k = 0; k < 4; ++k) {
    if (k > 0) *out++ = '.';
    out = std::to_chars(out, out + 3, static_cast<unsigned>(octets[k])).ptr;
  }
  return out;
}

void SetDotted(std::string& field, std::uint32_t address) {
  char text[16];
  SetText(field, text, FormatDotted(text, address));
}

void SetIpv6Text(std::string& field, const platform::Ipv6Bytes& address) {
  field = platform::IpAddress::FromV6(address).Text();
}

// An IPv6 slot has no raw address texts: the cutter names its row instead.
void WriteSlot6(ConnectionSlot& slot, std::string& unit, const platform::Tcp6ExRow& row) {
  unit = platform::IpAddress::FromV6(row.RemoteAddr).Prefix(ipv6Prefix).Text();
  SetDecimal(slot.State, row.State);
  SetIpv6Text(slot.LocalAddress, row.LocalAddr);
  slot.LocalAddressRaw.clear();
  SetDecimal(slot.LocalPort, PortToHost(row.LocalPort));
  SetDecimal(slot.LocalPortRaw, static_cast<std::int32_t>(row.LocalPort));
  SetIpv6Text(slot.RemoteAddress, row.RemoteAddr);
  slot.RemoteAddressRaw.clear();
  SetDecimal(slot.RemotePort, PortToHost(row.RemotePort));
  SetDecimal(slot.RemotePortRaw, static_cast<std::int32_t>(row.RemotePort));
  slot.ProcessId = static_cast<std::int32_t>(row.ProcessId);
}

void WriteSlot(ConnectionSlot& slot, const platform::TcpExRow& row) {
  SetDecimal(slot.State, row.State);
  SetDotted(slot.LocalAddress, row.LocalAddr);
  SetDecimal(slot.LocalAddressRaw, static_cast<std::int32_t>(row.LocalAddr));
  SetDecimal(slot.LocalPort, PortToHost(row.LocalPort));
  SetDecimal(slot.LocalPortRaw, static_cast<std::int32_t>(row.LocalPort));
  SetDotted(slot.RemoteAddress, row.RemoteAddr);
  SetDecimal(slot.RemoteAddressRaw, static_cast<std::int32_t>(row.RemoteAddr));
  SetDecimal(slot.RemotePort, PortToHost(row.RemotePort));
  SetDecimal(slot.RemotePortRaw, static_cast<std::int32_t>(row.RemotePort));
  slot.ProcessId = static_cast<std::int32_t>(row.ProcessId);
}

}  // namespace

void UseStack(platform::TcpStack& newStack) {
  ReturnTable();
  stack = &newStack;
}

void Reset() {
  ReturnTable();
  ConnectionCount = 0;
  LastConnectionCount = 0;
  LastTableFingerprint = 0;
  Connections.assign(kInitialSlots, ConnectionSlot{});
  written.clear();
  copied.clear();
  copiedRows = 0;
  withIpv6 = false;
  ipv4Rows = 0;
  copied6.clear();
  written6.clear();
  units6.clear();
  ipv6Prefix = 128;
}

void CopyIpv6(bool on, std::int32_t prefixLength) {
  withIpv6 = on;
  if (prefixLength != ipv6Prefix) {
    ipv6Prefix = prefixLength;
    // Every IPv6 slot is written again, with its unit of the new length.
    std::fill(copied6.begin(), copied6.end(), platform::Tcp6ExRow{});
  }
}

const std::string& CountedAs(std::int32_t index) {
  const auto at = static_cast<std::size_t>(index);
  return at < written6.size() && written6[at] ? units6[at] : Connections[at].RemoteAddress;
}

bool TcpTableChanged() {
  ReturnTable();
  if (stack == nullptr) return false;
  std::uint8_t* table = nullptr;
  if (stack->AllocateAndGetTcpExTableFromStack(&table) != 0 || table == nullptr) return false;
  TcpTableBuffer = table;
  std::uint32_t rows = 0;
  std::memcpy(&rows, table, sizeof rows);
  ipv4Rows = static_cast<std::int32_t>(rows);
  ConnectionCount = ipv4Rows;
  if (withIpv6) ConnectionCount += static_cast<std::int32_t>(stack->Tcp6Rows(table).size());
  if (ConnectionCount == 0) return false;
  const std::uint64_t fingerprint = stack->TableFingerprint(table);
  const bool changed = ConnectionCount != LastConnectionCount || fingerprint != LastTableFingerprint;
  LastConnectionCount = ConnectionCount;
  LastTableFingerprint = fingerprint;
  return changed;
}

bool TableHeld() { return TcpTableBuffer != nullptr && ConnectionCount > 0; }

void BuildConnectionTable() {
  copiedRows = 0;
  if (TcpTableBuffer == nullptr) return;
  if (stack != nullptr) stack->ResolveOwners(TcpTableBuffer);
  const std::int32_t rows = ConnectionCount;
  if (rows <= 0) return;
  const auto needed = static_cast<std::size_t>(rows);
  if (Connections.size() < needed) Connections.resize(needed);
  if (written.size() < needed) written.resize(needed);
  if (copied.size() < needed) copied.resize(needed);
  if (written6.size() < needed) written6.resize(needed);
  if (copied6.size() < needed) copied6.resize(needed);
  if (units6.size() < needed) units6.resize(needed);
  // Nothing may fetch while the copy yields; the table is still read afresh for each row,
  // so a fetch run inside a yield would cut the copy short rather than read a freed buffer.
  for (std::int32_t i = 0; i < rows && i < ConnectionCount && TcpTableBuffer != nullptr; ++i) {
    const auto at = static_cast<std::size_t>(i);
    bool skipped = false;
    if (i < ipv4Rows) {
      const platform::TcpExRow row = ReadRow(TcpTableBuffer, i);
      platform::Yield();
      skipped = row.RemoteAddr == 0 && row.RemotePort == 0 && row.LocalPort == 0;
      // A row as it was when its slot was last written finds the slot holding its texts
      // already: on a busy server most rows are the same from one copy to the next.
      if (!skipped && !SameRow(copied[at], row)) {
        WriteSlot(Connections[at], row);
        copied[at] = row;
        copied6[at] = {};  // the slot's texts are no IPv6 row's now
      }
      written6[at] = false;
    } else {
      const std::span<const platform::Tcp6ExRow> rows6 =
          stack != nullptr ? stack->Tcp6Rows(TcpTableBuffer) : std::span<const platform::Tcp6ExRow>{};
      const auto j = static_cast<std::size_t>(i - ipv4Rows);
      if (j >= rows6.size()) break;
      const platform::Tcp6ExRow row = rows6[j];
      platform::Yield();
      skipped = row.RemoteAddr == platform::Ipv6Bytes{} && row.RemotePort == 0 && row.LocalPort == 0;
      if (!skipped && std::memcmp(&copied6[at], &row, sizeof row) != 0) {
        WriteSlot6(Connections[at], units6[at], row);
        copied6[at] = row;
        copied[at] = {};
      }
      written6[at] = !skipped;
    }
    written[at] = !skipped;
    copiedRows = i + 1;
    platform::Yield();
  }
}

bool WrittenByLastCopy(std::int32_t index) {
  return index >= 0 && index < copiedRows && written[static_cast<std::size_t>(index)];
}

const platform::TcpExRow* CopiedRow(std::int32_t index) {
  return WrittenByLastCopy(index) && !written6[static_cast<std::size_t>(index)]
             ? &copied[static_cast<std::size_t>(index)]
             : nullptr;
}

const platform::Tcp6ExRow* CopiedRow6(std::int32_t index) {
  return WrittenByLastCopy(index) && written6[static_cast<std::size_t>(index)]
             ? &copied6[static_cast<std::size_t>(index)]
             : nullptr;
}

std::int32_t FirstIpv6Slot() { return ipv4Rows; }

std::int32_t LastConnectionIndex() { return ConnectionCount - 1; }

std::string IpToString(std::uint32_t address) {
  char text[16];
  return std::string(text, FormatDotted(text, address));
}

std::uint16_t PortToHost(std::uint32_t raw) {
  return static_cast<std::uint16_t>((raw & 0xFFu) << 8 | (raw >> 8 & 0xFFu));
}

platform::TcpStack* Stack() { return stack; }

}  // namespace ModGetStack
