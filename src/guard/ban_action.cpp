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
  actions.Balloon(std::string(kBanMessage) + slot.RemoteAddress, kBanTitle, kErrorIcon);
  // Listed and logged once: an address that comes back under its ban is cut again, but
  // listing it again would grow the list and the log with every connection of an
  // interleaved flood, in every pass, and stretch every later ban by an expiry.
  if (!state.List1.Contains(slot.RemoteAddress)) {
    state.List1.Append(slot.RemoteAddress);
    actions.Log(slot);
  }
}

}  // namespace guard
