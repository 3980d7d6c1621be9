#include "guard/host_actions.h"

#include <utility>

namespace guard {

HostActions::HostActions(const std::string& folder, GuardObserver& events, LocalClock localTime)
    : events_(events), localTime_(std::move(localTime)), log_(folder) {}

void HostActions::Cut(std::int32_t index, CutReason reason) { cuts_.Add(index, reason); }

void HostActions::PassEnded() {
  cuts_.Tell(events_);
  if (const LogFailure failure = log_.Close()) events_.OnLogWriteFailed({failure, log_.Path()});
}

void HostActions::Balloon(const std::string& message, const std::string& title, std::int32_t iconType) {
  events_.OnAlert({message, title, iconType});
}

void HostActions::Log(const ModGetStack::ConnectionSlot& slot, const std::string& address) {
  const std::tm now = localTime_();
  BanMade ban;
  ban.text = address;
  ban.address = platform::ParseIpAddress(address);
  ban.kind = BanKind::Automatic;
  LogStamp stamp = StampOf(now);
  ban.date = std::move(stamp.date);
  ban.time = std::move(stamp.time);
  ban.localPort = slot.LocalPort;
  ban.remotePort = slot.RemotePort;
  ban.logLine = AttackLogLine(address, slot, now);
  if (const LogFailure failure = log_.Append(ban.logLine)) events_.OnLogWriteFailed({failure, log_.Path()});
  events_.OnBanMade(ban);
}

void HostActions::EnforceBans(const TextList& banList) {
  if (firewall_) firewall_->Follow(banList);
}

void HostActions::UseFirewall(platform::BanFirewall* firewall, const platform::HostAddresses* own,
                              FirewallKeeper::SteadyClock steady) {
  const auto tell = [this](const FirewallNews& news) {
    if (news.kind == FirewallNews::Kind::Failed) {
      events_.OnFirewallFailed(news.error);
    } else {
      events_.OnFirewallRecovered();
    }
  };
  firewall_ = firewall != nullptr ? std::make_unique<FirewallKeeper>(*firewall, tell, own, std::move(steady))
                                  : nullptr;
  if (firewall_) firewall_->Spare(spared_);
}

int HostActions::StartFirewall(const TextList& banList) { return firewall_ ? firewall_->Start(banList) : 0; }

void HostActions::StopFirewall() {
  if (firewall_) firewall_->Stop();
}

void HostActions::SpareFromFirewall(const AddressRanges* spared) {
  spared_ = spared;
  if (firewall_) firewall_->Spare(spared);
}

FirewallState HostActions::Firewall() const { return firewall_ ? firewall_->State() : FirewallState{}; }

std::tm HostActions::SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  return local != nullptr ? *local : std::tm{};
}

}  // namespace guard
