#include "metrics/metrics_collector.h"

#include <chrono>
#include <utility>

namespace metrics {
namespace {

std::size_t KindIndex(guard::BanKind kind) {
  switch (kind) {
    case guard::BanKind::Automatic: return 0;
    case guard::BanKind::ByHand: return 1;
    case guard::BanKind::FromFleet: return 2;
  }
  return 0;
}

std::size_t CauseIndex(guard::LiftKind kind) {
  switch (kind) {
    case guard::LiftKind::Clock: return 0;
    case guard::LiftKind::ByHand: return 1;
    case guard::LiftKind::FromFleet: return 2;
  }
  return 0;
}

}  // namespace

MetricsCollector::MetricsCollector(guard::GuardEngine& engine, Fetches fetches, std::string version,
                                   double startTime)
    : engine_(engine), fetches_(std::move(fetches)) {
  current_.version = std::move(version);
  current_.startTimeSeconds = startTime;
  Publish();
  engine_.Attach(*this);
}

MetricsCollector::~MetricsCollector() { engine_.Detach(*this); }

const MetricsSnapshot& MetricsCollector::Current() {
  Refresh();
  return current_;
}

void MetricsCollector::OnBanMade(const guard::BanMade& ban) {
  ++current_.bansMade[KindIndex(ban.kind)];
  PublishWhilePaused();
}

void MetricsCollector::OnBanLifted(const guard::BanLifted& lift) {
  ++current_.bansLifted[CauseIndex(lift.kind)];
  PublishWhilePaused();
}

void MetricsCollector::OnConnectionCut(const guard::Cut& /*cut*/) { ++current_.cutsMade; }

void MetricsCollector::OnCutRefused(const guard::Cut& /*cut*/) { ++current_.cutsRefused; }

void MetricsCollector::OnLogWriteFailed(const guard::LogWriteFailure& /*failure*/) {
  ++current_.logWriteFailures;
}

void MetricsCollector::OnTableCounted(std::int32_t total, const std::string& /*caption*/) {
  current_.rowsCounted = total > 0 ? static_cast<std::uint64_t>(total) : 0;
}

void MetricsCollector::OnPaused() { Publish(); }

void MetricsCollector::OnResumed() { Publish(); }

void MetricsCollector::OnTicked(std::chrono::steady_clock::duration took) {
  current_.tickDuration.Observe(std::chrono::duration<double>(took).count());
  Publish();
}

void MetricsCollector::Publish() {
  Refresh();
  // A copy of a few hundred bytes a tick; the version's text is short enough to need no
  // allocation.
  published_.Back() = current_;
  published_.Publish();
}

void MetricsCollector::PublishWhilePaused() {
  if (engine_.IsPaused()) Publish();
}

void MetricsCollector::Refresh() {
  current_.bansInForce = static_cast<std::uint64_t>(engine_.State().List1.Count());
  current_.paused = engine_.IsPaused();
  const guard::FirewallState firewall = engine_.Firewall();
  current_.firewallInUse = firewall.inUse;
  using Seconds = std::chrono::duration<double>;
  current_.setUpdates = {firewall.updates.count, Seconds(firewall.updates.total).count(),
                         Seconds(firewall.updates.longest).count(), Seconds(firewall.updates.last).count()};
  if (fetches_) {
    const FetchFigures fetched = fetches_();
    current_.tableDumps = fetched.tableDumps;
    current_.changeRecordsLost = fetched.changeRecordsLost;
    current_.fleet = fetched.fleet;
  }
}

}  // namespace metrics
