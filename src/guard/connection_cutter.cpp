#include "guard/connection_cutter.h"

#include <charconv>
#include <string>
#include <system_error>

#include "guard/connection_snapshot.h"

namespace ModGetStack {
namespace {

// Strict: the whole text is one signed decimal that fits 32 bits.
bool ParseRaw(const std::string& text, std::uint32_t& value) {
  std::int32_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

}  // namespace

bool OrderCut(std::int32_t index, platform::CutOrder& order) {
  if (index < 0 || static_cast<std::size_t>(index) >= Connections.size() || Stack() == nullptr) return false;
  if (const platform::Tcp6ExRow* row = CopiedRow6(index)) {
    order.Ipv6 = true;
    order.Row6 = {platform::kTcpDeleteTcb, row->LocalAddr, row->LocalPort, row->RemoteAddr, row->RemotePort};
    order.TableRow = static_cast<std::uint32_t>(index - FirstIpv6Slot());
    return true;
  }
  if (const platform::TcpExRow* row = CopiedRow(index)) {
    order.Ipv6 = false;
    order.Row = {platform::kTcpDeleteTcb, row->LocalAddr, row->LocalPort, row->RemoteAddr, row->RemotePort};
    order.TableRow = static_cast<std::uint32_t>(index);
    return true;
  }
  // A slot of an earlier table: only its texts are left.
  const ConnectionSlot& slot = Connections[static_cast<std::size_t>(index)];
  platform::TcpRow request{};
  if (!ParseRaw(slot.LocalAddressRaw, request.LocalAddr) || !ParseRaw(slot.LocalPortRaw, request.LocalPort) ||
      !ParseRaw(slot.RemoteAddressRaw, request.RemoteAddr) ||
      !ParseRaw(slot.RemotePortRaw, request.RemotePort)) {
    return false;
  }
  request.State = platform::kTcpDeleteTcb;
  order.Ipv6 = false;
  order.Row = request;
  order.TableRow = platform::kUnknownRow;
  return true;
}

}  // namespace ModGetStack
