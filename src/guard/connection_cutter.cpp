#include "guard/connection_cutter.h"

#include <charconv>
#include <string>
#include <system_error>

#include "guard/connection_snapshot.h"
#include "platform/tcp_stack.h"

namespace ModGetStack {
namespace {

// The cutter's one request record, overwritten by every call.
platform::TcpRow request{};

// Strict: the whole text is one signed decimal that fits 32 bits.
bool ParseRaw(const std::string& text, std::uint32_t& value) {
  std::int32_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

}  // namespace

bool CloseConnection(std::int32_t index, int* answer) {
  platform::TcpStack* stack = Stack();
  if (index < 0 || static_cast<std::size_t>(index) >= Connections.size() || stack == nullptr) return false;
  if (const platform::Tcp6ExRow* row = CopiedRow6(index)) {
    const platform::Tcp6Row request6{platform::kTcpDeleteTcb, row->LocalAddr, row->LocalPort, row->RemoteAddr,
                                     row->RemotePort};
    const int answered = stack->SetTcp6Entry(request6, static_cast<std::uint32_t>(index - FirstIpv6Slot()));
    if (answer != nullptr) *answer = answered;
    return true;
  }
  if (const platform::TcpExRow* row = CopiedRow(index)) {
    request = {platform::kTcpDeleteTcb, row->LocalAddr, row->LocalPort, row->RemoteAddr, row->RemotePort};
    const int answered = stack->SetTcpEntry(request, static_cast<std::uint32_t>(index));
    if (answer != nullptr) *answer = answered;
    return true;
  }
  // A slot of an earlier table: only its texts are left.
  const ConnectionSlot& slot = Connections[static_cast<std::size_t>(index)];
  if (!ParseRaw(slot.LocalAddressRaw, request.LocalAddr) || !ParseRaw(slot.LocalPortRaw, request.LocalPort) ||
      !ParseRaw(slot.RemoteAddressRaw, request.RemoteAddr) ||
      !ParseRaw(slot.RemotePortRaw, request.RemotePort)) {
    return false;
  }
  request.State = platform::kTcpDeleteTcb;
  const int answered = stack->SetTcpEntry(request, platform::kUnknownRow);
  if (answer != nullptr) *answer = answered;
  return true;
}

}  // namespace ModGetStack
