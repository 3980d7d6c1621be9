#include "ui/operator_faces.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "metrics/exposition.h"
#include "platform/http/listen_address.h"
#include "ui/command_line.h"

namespace ui {
namespace {

void Say(const std::string& line) { std::fprintf(stderr, "velmora: %s\n", line.c_str()); }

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
  for (const std::string& line : kept.told) Say(line);
  recorder_ = std::make_unique<persistence::BanRecorder>(folder_, Say);
  keeper_ = std::make_unique<persistence::BanKeeper>(engine_, *recorder_);
  const std::size_t expired = keeper_->Restore(kept.record);
  if (!kept.record.bans.empty()) {
    Say("kept bans: " + std::to_string(engine_.State().List1.Count()) + " in force, " +
        std::to_string(expired) + " expired while the guard was not running");
  }
}

void OperatorFaces::StartEndpoint(const std::string& address) {
  const std::optional<platform::ListenAddress> listen = platform::ParseListenAddress(address);
  if (!listen) {
    Say("Metricas: \"" + address +
        "\" is not an address and port (such as 127.0.0.1:9464): no metrics are served");
    return;
  }
  const int error = endpoint_.Start(*listen, "/metrics", metrics::kExpositionContentType,
                                    [this] { return metrics::Exposition(metrics_.Published()); });
  if (error != 0) {
    Say("cannot serve the metrics on " + address + " (" + std::strerror(error) + "): no metrics are served");
  }
}

void OperatorFaces::Finish() {
  if (keeper_) keeper_->Finish();
}

}  // namespace ui
