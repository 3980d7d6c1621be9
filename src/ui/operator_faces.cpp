#include "ui/operator_faces.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "metrics/exposition.h"
#include "platform/http/listen_address.h"
#include "platform/process/journal_stream.h"
#include "ui/command_line.h"

namespace ui {
namespace {

// A fault that leaves the guard without one of these faces, for the journal as a warning.
void Warn(const std::string& line) {
  std::fprintf(stderr, "%svelmora: %s\n", platform::JournalPrefix(platform::JournalPriority::Warning),
               line.c_str());
}

double UnixSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

OperatorFaces::OperatorFaces(guard::GuardEngine& engine, std::string folder,
                             metrics::MetricsCollector::Fetches fetches)
    : engine_(engine),
      folder_(std::move(folder)),
      metrics_(engine, std::move(fetches), ProgramVersion(), UnixSeconds()) {}

// The endpoint's thread reads the collector: it stops first.
OperatorFaces::~OperatorFaces() { endpoint_.Stop(); }

void OperatorFaces::Start(const settings::Settings& loaded) {
  if (loaded.RememberBans) StartKeeping();
  if (!loaded.MetricsAddress.empty()) StartEndpoint(loaded.MetricsAddress);
}

void OperatorFaces::StartKeeping() {
  persistence::KeptBans kept = persistence::ReadKeptBans(folder_);
  for (const std::string& line : kept.told) Warn(line);
  recorder_ = std::make_unique<persistence::BanRecorder>(folder_, Warn);
  keeper_ = std::make_unique<persistence::BanKeeper>(engine_, *recorder_);
  const std::size_t expired = keeper_->Restore(kept.record);
  if (!kept.record.bans.empty()) {
    std::fprintf(stderr, "%svelmora: kept bans: %d in force, %zu expired while the guard was not running\n",
                 platform::JournalPrefix(platform::JournalPriority::Notice), engine_.State().List1.Count(),
                 expired);
  }
}

void OperatorFaces::StartEndpoint(const std::string& address) {
  const std::optional<platform::ListenAddress> listen = platform::ParseListenAddress(address);
  if (!listen) {
    Warn("Metricas: \"" + address +
         "\" is not an address and port (such as 127.0.0.1:9464): no metrics are served");
    return;
  }
  const int error = endpoint_.Start(*listen, "/metrics", metrics::kExpositionContentType,
                                    [this] { return metrics::Exposition(metrics_.Published()); });
  if (error != 0) {
    Warn("cannot serve the metrics on " + address + " (" + std::strerror(error) + "): no metrics are served");
  }
}

void OperatorFaces::Finish() {
  if (keeper_) keeper_->Finish();
}

}  // namespace ui
