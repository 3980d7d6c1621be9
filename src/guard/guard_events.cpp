#include "guard/guard_events.h"

#include <algorithm>

namespace guard {

std::optional<platform::IpAddress> AddressOfEntry(std::string_view text) {
  std::optional<platform::IpAddress> address = platform::ParseIpAddress(text);
  if (!address) return std::nullopt;
  if (address->IsV6()) return address->Prefix(address->PrefixLength());
  if (!address->IsSingle() || address->Text() != text) return std::nullopt;
  return address;
}

void ObserverList::Attach(GuardObserver& observer) { observers_.push_back(&observer); }

void ObserverList::Detach(GuardObserver& observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
}

// By index: an observer may detach itself, or attach another, from inside its call.
template <class Call>
void ObserverList::Each(const Call& call) {
  for (std::size_t k = 0; k < observers_.size(); ++k) call(*observers_[k]);
}

void ObserverList::OnBanMade(const BanMade& ban) {
  Each([&](GuardObserver& o) { o.OnBanMade(ban); });
}
void ObserverList::OnBanLifted(const BanLifted& lift) {
  Each([&](GuardObserver& o) { o.OnBanLifted(lift); });
}
void ObserverList::OnConnectionCut(const Cut& cut) {
  Each([&](GuardObserver& o) { o.OnConnectionCut(cut); });
}
void ObserverList::OnCutRefused(const Cut& cut) {
  Each([&](GuardObserver& o) { o.OnCutRefused(cut); });
}
void ObserverList::OnLogWriteFailed(const LogWriteFailure& failure) {
  Each([&](GuardObserver& o) { o.OnLogWriteFailed(failure); });
}
void ObserverList::OnFirewallFailed(int error) {
  Each([&](GuardObserver& o) { o.OnFirewallFailed(error); });
}
void ObserverList::OnFirewallRecovered() {
  Each([](GuardObserver& o) { o.OnFirewallRecovered(); });
}
void ObserverList::OnAlert(const Alert& alert) {
  Each([&](GuardObserver& o) { o.OnAlert(alert); });
}
void ObserverList::OnTableCounted(std::int32_t total, const std::string& caption) {
  Each([&](GuardObserver& o) { o.OnTableCounted(total, caption); });
}
void ObserverList::OnPaused() {
  Each([](GuardObserver& o) { o.OnPaused(); });
}
void ObserverList::OnResumed() {
  Each([](GuardObserver& o) { o.OnResumed(); });
}
void ObserverList::OnSettingsApplied(const SettingsInForce& settings) {
  Each([&](GuardObserver& o) { o.OnSettingsApplied(settings); });
}

void ObserverList::OnBansRestored(const std::vector<RestoredBan>& bans) {
  Each([&](GuardObserver& o) { o.OnBansRestored(bans); });
}

void ObserverList::OnTicked(std::chrono::steady_clock::duration took) {
  Each([&](GuardObserver& o) { o.OnTicked(took); });
}

}  // namespace guard
