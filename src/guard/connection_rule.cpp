#include "guard/connection_rule.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "guard/connection_snapshot.h"
#include "guard/guard_state.h"
#include "platform/counted_states.h"
#include "platform/hash_mix.h"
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

std::size_t Listeners::End6Hash::operator()(const End6& end) const {
  std::uint64_t halves[2];
  std::memcpy(halves, end.address.data(), sizeof halves);
  return static_cast<std::size_t>(platform::MixHash(platform::MixHash(halves[0], halves[1]), end.port));
}

void Listeners::AddV4(std::uint32_t localAddr, std::uint32_t localPort) {
  const std::uint64_t key = Key(localAddr, localPort);
  const auto at = std::lower_bound(listening_.begin(), listening_.end(), key);
  if (at == listening_.end() || *at != key) listening_.insert(at, key);
}

bool Listeners::Has(std::uint64_t key) const {
  return std::binary_search(listening_.begin(), listening_.end(), key);
}

void Listeners::AddV6(const platform::Ipv6Bytes& localAddr, std::uint32_t localPort) {
  if (IsV4Mapped(localAddr)) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, localAddr.data() + 12, sizeof v4);
    AddV4(v4, localPort);
    return;
  }
  // [::] takes IPv4 clients too, unless it is IPv6-only, which the table does not tell.
  if (IsUnspecified(localAddr)) AddV4(0, localPort);
  listening6_.insert(End6{localAddr, localPort & 0xFFFFU});
}

bool Listeners::Accepts6(const platform::Ipv6Bytes& localAddr, std::uint32_t localPort) const {
  if (listening6_.empty()) return false;
  return listening6_.count(End6{localAddr, localPort & 0xFFFFU}) != 0 ||
         listening6_.count(End6{platform::Ipv6Bytes{}, localPort & 0xFFFFU}) != 0;
}

bool BannedPrefixes::Bans(const TextList& banList, const platform::IpAddress& address) const {
  if (banList.Count() == 0) return false;
  if (banList.Version() != version_) {
    bool seen[129] = {};
    lengths_.clear();
    for (int k = 0; k < banList.Count(); ++k) {
      const std::string& text = banList.Text(k);
      if (text.find(':') == std::string::npos) continue;
      const std::optional<platform::IpAddress> entry = platform::ParseIpAddress(text);
      if (!entry || !entry->IsV6() || seen[entry->PrefixLength()]) continue;
      seen[entry->PrefixLength()] = true;
      lengths_.push_back(entry->PrefixLength());
    }
    version_ = banList.Version();
  }
  for (const int length : lengths_)
    if (banList.Contains(address.Prefix(length).Text())) return true;
  return false;
}

Treatment TreatmentOf6(const GuardState& state, const platform::Tcp6ExRow& row, std::string_view localPort) {
  if (!state.Ipv6 || !platform::IsCountedTableState(row.State)) return Treatment::PassOver;
  const platform::IpAddress remote = platform::IpAddress::FromV6(row.RemoteAddr);
  if (row.LocalAddr == row.RemoteAddr || remote.IsLoopback() || remote.IsUnspecified())
    return Treatment::PassOver;
  if (state.Ignored.Contains(remote)) return Treatment::PassOver;
  if (!state.Listening.Accepts6(row.LocalAddr, row.LocalPort)) return Treatment::PassOver;
  if (state.Host != nullptr && state.Host->IsOwn(remote)) return Treatment::PassOver;
  if (state.BlockPorts == 1 && !state.List5.Contains(localPort)) return Treatment::CutPortBlocked;
  if (state.BannedV6.Bans(state.List1, remote)) return Treatment::CutBanned;
  return Treatment::Count;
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
