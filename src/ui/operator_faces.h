#pragma once
// The faces of the guard that an operator of a headless host reads: the ban list kept
// between runs (RecordarBaneos) and the metrics, for the control socket and over HTTP
// (Metricas). Composed by main on the engine, started once the engine runs on the settings.
#include <memory>
#include <string>

#include "guard/guard_engine.h"
#include "metrics/metrics_collector.h"
#include "persistence/ban_keeper.h"
#include "persistence/ban_recorder.h"
#include "platform/http/text_endpoint.h"
#include "settings/settings.h"

namespace ui {

class OperatorFaces {
 public:
  // `fetches` tells the kernel side's figures, on the engine's thread.
  OperatorFaces(guard::GuardEngine& engine, std::string folder, metrics::MetricsCollector::Fetches fetches);
  ~OperatorFaces();
  OperatorFaces(const OperatorFaces&) = delete;
  OperatorFaces& operator=(const OperatorFaces&) = delete;

  // With the settings of the start, the engine running on them: the kept bans put back and
  // their recorder started, the endpoint listening. What fails is said on standard error,
  // and the guard runs without it.
  void Start(const settings::Settings& loaded);
  // Before the process ends: the kept bans written as they stand.
  void Finish();

  metrics::MetricsCollector& Metrics() { return metrics_; }

 private:
  void StartKeeping();
  void StartEndpoint(const std::string& address);

  guard::GuardEngine& engine_;
  const std::string folder_;
  metrics::MetricsCollector metrics_;
  std::unique_ptr<persistence::BanRecorder> recorder_;
  std::unique_ptr<persistence::BanKeeper> keeper_;
  platform::TextEndpoint endpoint_;
};

}  // namespace ui
