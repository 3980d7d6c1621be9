#pragma once
// The guard's figures, gathered from its events on its thread and published after each tick
// for the metrics endpoint's thread, which never makes the tick wait.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "guard/guard_engine.h"
#include "guard/guard_events.h"
#include "metrics/metrics_snapshot.h"
#include "metrics/snapshot_exchange.h"

namespace metrics {

// What the kernel's side of the table counted (dumps by kind, and change records lost), and
// the fleet's link.
struct FetchFigures {
  std::array<std::uint64_t, kDumpKinds> tableDumps{};
  std::uint64_t changeRecordsLost = 0;
  FleetFigures fleet;
};

class MetricsCollector final : public guard::GuardObserver {
 public:
  using Fetches = std::function<FetchFigures()>;

  // Attaches to `engine`, which must outlive the collector; `fetches` is read after each
  // tick, on the engine's thread. `startTime` in seconds since the Unix epoch.
  MetricsCollector(guard::GuardEngine& engine, Fetches fetches, std::string version, double startTime);
  ~MetricsCollector() override;
  MetricsCollector(const MetricsCollector&) = delete;
  MetricsCollector& operator=(const MetricsCollector&) = delete;

  // The figures as they stand, on the engine's thread (the control socket's `metrics`).
  const MetricsSnapshot& Current();
  // The newest figures a tick published: for one reader thread, the endpoint's.
  const MetricsSnapshot& Published() { return published_.Newest(); }

  void OnBanMade(const guard::BanMade& ban) override;
  void OnBanLifted(const guard::BanLifted& lift) override;
  void OnConnectionCut(const guard::Cut& cut) override;
  void OnCutRefused(const guard::Cut& cut) override;
  void OnLogWriteFailed(const guard::LogWriteFailure& failure) override;
  void OnTableCounted(std::int32_t total, const std::string& caption) override;
  void OnPaused() override;
  void OnResumed() override;
  void OnTicked(std::chrono::steady_clock::duration took) override;

 private:
  void Refresh();
  void Publish();
  // While paused no tick publishes: what changes then is published at once.
  void PublishWhilePaused();

  guard::GuardEngine& engine_;
  Fetches fetches_;
  MetricsSnapshot current_;
  SnapshotExchange<MetricsSnapshot> published_;
};

}  // namespace metrics
