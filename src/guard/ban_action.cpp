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
  actions.Cut(index);
  const ModGetStack::ConnectionSlot& slot = ModGetStack::ConnectionAt(index);
  actions.Balloon(std::string(kBanMessage) + slot.RemoteAddress, kBanTitle, kErrorIcon);
  const int banned = state.List1.Count();
  if (banned == 0 || state.List1.Text(banned - 1) != slot.RemoteAddress) {
    state.List1.Append(slot.RemoteAddress);
    actions.Log(slot);
  }
}

}  // namespace guard
