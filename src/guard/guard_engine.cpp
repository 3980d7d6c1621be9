#include "guard/guard_engine.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "guard/connection_snapshot.h"
#include "guard/net_detect.h"
#include "guard/scan_pass.h"

namespace guard {

void GuardEngine::TotalLine::SetLabel1Caption(const std::string& caption) {
  events_.OnTableCounted(ModGetStack::ConnectionCount, caption);
}

GuardEngine::GuardEngine(const std::string& folder, HostActions::LocalClock localTime)
    : actions_(folder, observers_, std::move(localTime)), totalLine_(observers_), urgency_(state_) {}

void GuardEngine::UseFirewall(platform::BanFirewall* firewall, FirewallKeeper::SteadyClock steady) {
  actions_.UseFirewall(firewall, state_.Host, std::move(steady));
  actions_.SpareFromFirewall(&state_.Ignored);
}

int GuardEngine::StartFirewall() { return actions_.StartFirewall(state_.List1); }

void GuardEngine::StopFirewall() { actions_.StopFirewall(); }

void GuardEngine::ApplySettings(GuardSettings settings) {
  CatchUp();
  state_.MaxConex = settings.maxConex;
  state_.BanTicks = settings.banTicks;
  state_.NPermitidos = settings.nPermitidos;
  state_.BlockPorts = settings.blockPorts;
  state_.List5.Clear();
  for (const std::string& port : settings.allowedPorts) state_.List5.Append(port);
  state_.Ignored = std::move(settings.ignored.addresses);
  // The set is made again from the list: the prefixes it spares may be others now.
  actions_.SpareFromFirewall(&state_.Ignored);
  state_.Ipv6 = settings.ipv6;
  state_.Ipv6Prefix = settings.ipv6Prefix;
  ModGetStack::CopyIpv6(settings.ipv6, settings.ipv6Prefix);
  settingsApplied_ = true;
  observers_.OnSettingsApplied({state_.MaxConex, state_.BanTicks, state_.BlockPorts, settings.allowedPorts,
                                state_.Ipv6 ? state_.Ipv6Prefix : 0});
}

Result GuardEngine::Ban(std::string_view text, BanKind kind) {
  CatchUp();
  if (text.empty()) return {Refusal::Empty};
  const std::optional<platform::IpAddress> address = AddressOfEntry(text);
  // An IPv6 address or prefix goes on the list in the one form the pass, the firewall and
  // the views read it in: RFC 5952 text, the prefix's host bits cleared.
  const std::string entry = address && address->IsV6() ? address->Text() : std::string(text);
  // IpsIgnoradas is the operator's word that the address is never banned; a text that is no
  // plain address matches no connection, and stays as typed.
  if (address && state_.Ignored.Overlaps(*address)) return {Refusal::Ignored};
  state_.List1.Append(entry);
  // Its open connections are cut at the next tick that may scan, whatever the table does.
  state_.ScanRequested = true;
  BanMade ban;
  ban.text = entry;
  ban.address = address;
  ban.kind = kind;
  LogStamp stamp = StampOf(actions_.LocalTime());
  ban.date = std::move(stamp.date);
  ban.time = std::move(stamp.time);
  observers_.OnBanMade(ban);
  EnforceNow();
  return {};
}

Result GuardEngine::Unban(std::string_view typed, LiftKind kind) {
  CatchUp();
  // An IPv6 address or prefix is listed in one form, whichever form it is typed in.
  const std::optional<platform::IpAddress> address = AddressOfEntry(typed);
  const std::string text = address && address->IsV6() ? address->Text() : std::string(typed);
  bool lifted = false;
  for (int row = state_.List1.IndexOf(text); row >= 0; row = state_.List1.IndexOf(text)) {
    Lift(row, kind);
    lifted = true;
  }
  if (!lifted) return {Refusal::NotListed};
  EnforceNow();
  return {};
}

Result GuardEngine::UnbanRow(int row) {
  CatchUp();
  if (state_.List1.Text(row).empty()) return {Refusal::NotListed};
  Lift(row, LiftKind::ByHand);
  EnforceNow();
  return {};
}

void GuardEngine::Lift(int row, LiftKind kind) {
  BanLifted lift{state_.List1.Text(row), AddressOfEntry(state_.List1.Text(row)), kind};
  state_.List1.RemoveAt(row);
  observers_.OnBanLifted(lift);
}

std::size_t GuardEngine::RestoreBans(const std::vector<RestoredBan>& bans, std::int32_t banTickCount) {
  // Ticks due before the restore fell on a list that did not yet hold these bans.
  CatchUp();
  std::vector<RestoredBan> restored;
  for (const RestoredBan& ban : bans) {
    const std::string& text = ban.text;
    const std::optional<platform::IpAddress> address = AddressOfEntry(text);
    // The operator may have added the address to IpsIgnoradas since: it is not banned again.
    if (text.empty() || (address && state_.Ignored.Overlaps(*address))) continue;
    if (state_.List1.IndexOf(text) >= 0) continue;
    state_.List1.Append(text);
    restored.push_back(ban);
  }
  state_.BanTickCount = banTickCount;
  if (!restored.empty()) {
    state_.ScanRequested = true;
    observers_.OnBansRestored(restored);
  }
  EnforceNow();
  return restored.size();
}

Result GuardEngine::Pause() {
  if (paused_) return {Refusal::AlreadyPaused};
  CatchUp();
  paused_ = true;
  observers_.OnPaused();
  return {};
}

Result GuardEngine::Resume() {
  if (!paused_) return {Refusal::NotPaused};
  paused_ = false;
  observers_.OnResumed();
  return {};
}

void GuardEngine::EnforceNow() {
  if (!state_.Processing && firewallHolds_ == 0) actions_.EnforceBans(state_.List1);
}

void GuardEngine::ReleaseFirewall() {
  if (firewallHolds_ > 0 && --firewallHolds_ == 0) EnforceNow();
}

void GuardEngine::ExpireByClock() {
  // BanTicks of 0 or below: no ban expires by the clock, and the count stands still
  // rather than climb towards overflow.
  const bool bansExpire = state_.BanTicks > 0;
  if (state_.List1.Count() > 0 && bansExpire) ++state_.BanTickCount;
  if (bansExpire && state_.BanTickCount == state_.BanTicks) {
    if (state_.List1.Count() > 0) Lift(0, LiftKind::Clock);
    state_.BanTickCount = 0;
  }
}

// Online, and a table that changed or a scan asked for.
bool GuardEngine::ScanDue() {
  if (!NetDetect::IsOnline()) return false;
  if (!ModGetStack::TcpTableChanged() && !(state_.ScanRequested && ModGetStack::TableHeld())) return false;
  state_.ScanRequested = false;
  // An address added just before the fetch counts as the host's for every row of it.
  if (host_ != nullptr) host_->Refresh();
  return true;
}

void GuardEngine::CatchUp() {
  if (clock_ == nullptr) return;
  const int ticks = clock_->TakeDue(false);
  if (!settingsApplied_ || paused_) return;
  // An empty list counts no tick.
  for (int k = 0; k < ticks && state_.List1.Count() > 0; ++k) ExpireByClock();
}

void GuardEngine::Tick(int ticks) {
  if (!settingsApplied_ || paused_) return;
  const auto began = std::chrono::steady_clock::now();
  // An empty list counts no tick.
  for (int k = 0; k < ticks && state_.List1.Count() > 0; ++k) ExpireByClock();
  if (state_.Processing) return;
  if (ScanDue()) {
    try {
      RefreshList(state_, totalLine_, actions_);
    } catch (const std::exception&) {
      // The pass has ended and put Processing back; the next changed table starts a new one.
      // The cuts it asked for are done and told all the same.
      actions_.PassEnded();
    }
  }
  // Once per tick that is not inside a pass: what the pass banned and an expiry go to the
  // host together, and a firewall out of use is tried again when it is time.
  actions_.EnforceBans(state_.List1);
  observers_.OnTicked(std::chrono::steady_clock::now() - began);
}

Status GuardEngine::Snapshot() const {
  Status status;
  status.settingsApplied = settingsApplied_;
  status.paused = paused_;
  status.passRunning = state_.Processing;
  status.maxConex = state_.MaxConex;
  status.banTicks = state_.BanTicks;
  status.banTickCount = state_.BanTickCount;
  // The ticks a sleeping clock has not counted yet count in the status already; an expiry
  // it owes is not shown before it is made.
  if (clock_ != nullptr && settingsApplied_ && !paused_ && state_.List1.Count() > 0 && state_.BanTicks > 0) {
    status.banTickCount += clock_->Due();
    if (state_.BanTickCount < state_.BanTicks)
      status.banTickCount = std::min(status.banTickCount, state_.BanTicks - 1);
  }
  status.bans.reserve(static_cast<std::size_t>(state_.List1.Count()));
  for (int k = 0; k < state_.List1.Count(); ++k) status.bans.push_back(state_.List1.Text(k));
  status.connections = ModGetStack::ConnectionCount;
  const FirewallState firewall = actions_.Firewall();
  status.firewallInUse = firewall.inUse;
  status.firewallError = firewall.error;
  status.firewallSince = firewall.since;
  return status;
}

}  // namespace guard
