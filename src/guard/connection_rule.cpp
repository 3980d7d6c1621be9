#include "guard/connection_rule.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "guard/connection_snapshot.h"
#include "guard/guard_state.h"
#include "platform/counted_states.h"
#include "platform/ip_address.h"

namespace guard {
namespace {

constexpr std::uint32_t kLoopback = 0x0100007FU;  // 127.0.0.1 as a row holds it

bool IsV4Mapped(const platform::Ipv6Bytes& address) {
  for (int k = 0; k < 10; ++k)
    if (address[static_cast<std::size_t>(k)] != 0) return false;
  return address[10] == 0xFF && address[11] == 0xFF;
}

bool IsUnspecified(const platform::Ipv6Bytes& address) {
  for (const std::uint8_t byte : address)
    if (byte != 0) return false;
  return true;
}

}  // namespace

void Listeners::AddV4(std::uint32_t localAddr, std::uint32_t localPort) {
  const std::uint64_t key = Key(localAddr, localPort);
  const auto at = std::lower_bound(listening_.begin(), listening_.end(), key);
  if (at == listening_.end() || *at != key) listening_.insert(at, key);
}

bool Listeners::Has(std::uint64_t key) const {
  return std::binary_search(listening_.begin(), listening_.end(), key);
}

void Listeners::AddV6(const platform::Ipv6Bytes& localAddr, std::uint32_t localPort) {
  if (IsUnspecified(localAddr)) {
    AddV4(0, localPort);
  } else if (IsV4Mapped(localAddr)) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, localAddr.data() + 12, sizeof v4);
    AddV4(v4, localPort);
  }
}

bool Listeners::Accepts(std::uint32_t localAddr, std::uint32_t localPort) const {
  return Has(Key(localAddr, localPort)) || Has(Key(0, localPort));
}

Treatment TreatmentOf(const GuardState& state, const platform::TcpExRow& row, const RowTexts* texts) {
  if (!platform::IsCountedTableState(row.State)) return Treatment::PassOver;
  if (row.LocalAddr == row.RemoteAddr || row.RemoteAddr == kLoopback || row.RemoteAddr == 0) {
    return Treatment::PassOver;
  }
  // IpsIgnoradas: never counted, cut (not even by port blocking) or banned.
  if (state.Ignored.Contains(row.RemoteAddr)) return Treatment::PassOver;
  // An outbound connection of the host's own: no listener of this host accepted it.
  if (!state.Listening.Accepts(row.LocalAddr, row.LocalPort)) return Treatment::PassOver;
  // The host talking to itself over one of its own addresses, as over the loopback.
  if (state.Host != nullptr && state.Host->IsOwn(platform::IpAddress::FromV4(row.RemoteAddr))) {
    return Treatment::PassOver;
  }

  char portText[8];
  std::string_view port;
  if (texts != nullptr) {
    port = texts->localPort;
  } else {
    const char* end =
        std::to_chars(portText, portText + sizeof portText, ModGetStack::PortToHost(row.LocalPort)).ptr;
    port = std::string_view(portText, static_cast<std::size_t>(end - portText));
  }
  if (state.BlockPorts == 1 && !state.List5.Contains(port)) return Treatment::CutPortBlocked;

  if (state.List1.Count() >= 1) {
    const bool banned = texts != nullptr ? state.List1.Contains(texts->remoteAddress)
                                         : state.List1.Contains(ModGetStack::IpToString(row.RemoteAddr));
    if (banned) return Treatment::CutBanned;
  }
  return Treatment::Count;
}

bool ReachesMaxConex(const GuardState& state, std::int64_t count) { return count >= state.MaxConex; }

}  // namespace guard
