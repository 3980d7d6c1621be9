#include "metrics/exposition.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace metrics {
namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Family(std::string_view name, std::string_view type, std::string_view help) {
    Line("# HELP ", name, " ", help);
    Line("# TYPE ", name, " ", type);
  }
  void Sample(std::string_view name, std::uint64_t value) {
    out_.append(name).append(" ");
    Number(value);
    out_.append("\n");
  }
  void Sample(std::string_view name, std::string_view label, std::string_view labelValue,
              std::uint64_t value) {
    Labelled(name, label, labelValue);
    Number(value);
    out_.append("\n");
  }
  void Sample(std::string_view name, std::string_view label, std::string_view labelValue, double value) {
    Labelled(name, label, labelValue);
    Number(value);
    out_.append("\n");
  }
  void Sample(std::string_view name, double value) {
    out_.append(name).append(" ");
    Number(value);
    out_.append("\n");
  }

 private:
  template <typename... Parts>
  void Line(const Parts&... parts) {
    (out_.append(parts), ...);
    out_.append("\n");
  }
  void Labelled(std::string_view name, std::string_view label, std::string_view value) {
    out_.append(name).append("{").append(label).append("=\"");
    // A label value may hold anything: the format escapes these three.
    for (const char c : value) {
      switch (c) {
        case '\\': out_.append("\\\\"); break;
        case '"': out_.append("\\\""); break;
        case '\n': out_.append("\\n"); break;
        default: out_.push_back(c);
      }
    }
    out_.append("\"} ");
  }
  void Number(std::uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out_.append(text, end);
  }
  void Number(double value) {
    if (std::isinf(value)) {
      out_.append(value > 0 ? "+Inf" : "-Inf");
      return;
    }
    if (std::isnan(value)) {
      out_.append("NaN");
      return;
    }
    // Plain decimals ("0.00025", not "2.5e-04"), as a person reading the text expects.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    out_.append(text, end);
  }

  std::string& out_;
};

constexpr std::array<std::string_view, kBanKinds> kBanKindNames{"automatic", "hand", "fleet"};
constexpr std::array<std::string_view, kLiftCauses> kLiftCauseNames{"clock", "hand", "fleet"};
constexpr std::array<std::string_view, kDumpKinds> kDumpKindNames{"full", "unannounced"};

std::uint64_t Flag(bool on) { return on ? 1 : 0; }

}  // namespace

void TickHistogram::Observe(double seconds) {
  std::size_t bucket = 0;
  while (bucket < kTickBounds.size() && seconds > kTickBounds[bucket]) ++bucket;
  ++buckets[bucket];
  ++count;
  sumSeconds += seconds;
}

std::string Exposition(const MetricsSnapshot& s) {
  std::string out;
  out.reserve(4096);
  Writer w(out);

  w.Family("velmora_build_info", "gauge", "The program's version, as a label; always 1.");
  w.Sample("velmora_build_info", "version", s.version, std::uint64_t{1});
  w.Family("velmora_start_time_seconds", "gauge", "When the guard started, in seconds since the Unix epoch.");
  w.Sample("velmora_start_time_seconds", s.startTimeSeconds);
  w.Family("velmora_paused", "gauge", "1 while the guard is paused: no pass runs and no ban expires.");
  w.Sample("velmora_paused", Flag(s.paused));
  w.Family("velmora_firewall_in_use", "gauge",
           "1 while the kernel's firewall refuses banned addresses, 0 when bans hold by cuts alone.");
  w.Sample("velmora_firewall_in_use", Flag(s.firewallInUse));
  w.Family(
      "velmora_firewall_update_duration_seconds", "summary",
      "How long the updates of the firewall's set took, each from the comparison with the ban list to the "
      "kernel's answer.");
  w.Sample("velmora_firewall_update_duration_seconds_sum", s.setUpdates.sumSeconds);
  w.Sample("velmora_firewall_update_duration_seconds_count", s.setUpdates.count);
  w.Family("velmora_firewall_update_longest_seconds", "gauge",
           "The longest update of the firewall's set since the start.");
  w.Sample("velmora_firewall_update_longest_seconds", s.setUpdates.longestSeconds);
  w.Family("velmora_firewall_update_last_seconds", "gauge", "The last update of the firewall's set.");
  w.Sample("velmora_firewall_update_last_seconds", s.setUpdates.lastSeconds);

  w.Family("velmora_rows_counted", "gauge", "Connections the last scan pass counted.");
  w.Sample("velmora_rows_counted", s.rowsCounted);
  w.Family("velmora_bans_in_force", "gauge", "Entries of the ban list.");
  w.Sample("velmora_bans_in_force", s.bansInForce);
  w.Family("velmora_bans_total", "counter", "Bans made since the start, by how they were made.");
  for (std::size_t k = 0; k < kBanKinds; ++k)
    w.Sample("velmora_bans_total", "kind", kBanKindNames[k], s.bansMade[k]);
  w.Family("velmora_bans_lifted_total", "counter", "Bans lifted since the start, by what lifted them.");
  for (std::size_t k = 0; k < kLiftCauses; ++k) {
    w.Sample("velmora_bans_lifted_total", "cause", kLiftCauseNames[k], s.bansLifted[k]);
  }

  w.Family("velmora_cuts_total", "counter", "Connections the kernel cut for the guard.");
  w.Sample("velmora_cuts_total", s.cutsMade);
  w.Family("velmora_cuts_refused_total", "counter", "Cuts the kernel refused (no right to cut, or gone).");
  w.Sample("velmora_cuts_refused_total", s.cutsRefused);
  w.Family("velmora_log_write_failures_total", "counter",
           "Lines of the attack log that could not be written.");
  w.Sample("velmora_log_write_failures_total", s.logWriteFailures);
  w.Family(
      "velmora_table_dumps_total", "counter",
      "Dumps of the kernel's TCP table: the whole table, or only the rows whose changes raise no event.");
  for (std::size_t k = 0; k < kDumpKinds; ++k) {
    w.Sample("velmora_table_dumps_total", "kind", kDumpKindNames[k], s.tableDumps[k]);
  }
  w.Family("velmora_change_records_lost_total", "counter",
           "Change records the kernel had no room for in the ring; each makes the next fetch dump.");
  w.Sample("velmora_change_records_lost_total", s.changeRecordsLost);

  if (s.fleet.on) {
    w.Family("velmora_fleet_connected", "gauge",
             "1 while the fleet's NATS link is up, 0 while the guard runs alone and reconnects.");
    w.Sample("velmora_fleet_connected", std::uint64_t{s.fleet.connected ? 1U : 0U});
    w.Family("velmora_fleet_bans_held", "gauge", "Bans from the other hosts of the fleet held here.");
    w.Sample("velmora_fleet_bans_held", s.fleet.held);
    w.Family("velmora_fleet_dropped_total", "counter",
             "The fleet's messages dropped: malformed or oversized, or bans past FlotaMaxBaneos.");
    w.Sample("velmora_fleet_dropped_total", "reason", "malformed", s.fleet.malformed);
    w.Sample("velmora_fleet_dropped_total", "reason", "over_cap", s.fleet.overCap);
    w.Family("velmora_fleet_bans_unpublished", "gauge",
             "This host's bans the fleet's servers have not stored yet (kept until they have).");
    w.Sample("velmora_fleet_bans_unpublished", s.fleet.unpublished);
  }

  w.Family("velmora_tick_duration_seconds", "histogram",
           "How long each tick of the guard's clock took, its pass included; ticks the clock slept through "
           "and counted at once are one.");
  std::uint64_t cumulative = 0;
  for (std::size_t b = 0; b < kTickBounds.size(); ++b) {
    cumulative += s.tickDuration.buckets[b];
    char bound[32];
    const auto end = std::to_chars(bound, bound + sizeof bound, kTickBounds[b], std::chars_format::fixed).ptr;
    w.Sample("velmora_tick_duration_seconds_bucket", "le", std::string_view(bound, end - bound), cumulative);
  }
  cumulative += s.tickDuration.buckets[kTickBounds.size()];
  w.Sample("velmora_tick_duration_seconds_bucket", "le", "+Inf", cumulative);
  w.Sample("velmora_tick_duration_seconds_sum", s.tickDuration.sumSeconds);
  w.Sample("velmora_tick_duration_seconds_count", s.tickDuration.count);
  return out;
}

}  // namespace metrics
