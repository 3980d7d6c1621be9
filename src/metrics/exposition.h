#pragma once
// The metrics in Prometheus' text exposition format (version 0.0.4).
#include <string>

#include "metrics/metrics_snapshot.h"

namespace metrics {

// The content type a scraper is told for Exposition's text.
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// Every metric of `snapshot`, each with its HELP and TYPE lines, ended by a newline.
std::string Exposition(const MetricsSnapshot& snapshot);

}  // namespace metrics
