#include "guard/ban_action.h"

#include <string>
#include <string_view>

#include "guard/connection_snapshot.h"

namespace guard {
namespace {

constexpr std::string_view kBanMessage = "Ataque Dos Detectado - Ip Bloqueda = ";
constexpr const char* kBanTitle = "Seguridad Zelt-Quenby[xD]";
constexpr std::int32_t kErrorIcon = 3;

}  // namespace

void BanAction(GuardState& state, PassActions& actions, std::int32_t index) {
  actions.Cut(index, CutReason::ReachedMaxConex);
  const ModGetStack::ConnectionSlot& slot = ModGetStack::ConnectionAt(index);
  // An IPv6 address is banned as the prefix it was counted under.
  const std::string& address = ModGetStack::CountedAs(index);
  actions.Balloon(std::string(kBanMessage) + address, kBanTitle, kErrorIcon);
  // Listed and logged once: an address that comes back under its ban is cut again, but
  // listing it again would grow the list and the log with every connection of an
  // interleaved flood, in every pass, and stretch every later ban by an expiry.
  if (!state.List1.Contains(address)) {
    state.List1.Append(address);
    actions.Log(slot, address);
  }
}

}  // namespace guard
