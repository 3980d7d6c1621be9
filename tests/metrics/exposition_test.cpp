#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "support/ci.h"
#include "support/temp_folder.h"

namespace {

// The samples of an exposition, by name and labels as written ("velmora_bans_total{kind=\"hand\"}").
std::map<std::string, std::string> Samples(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

metrics::MetricsSnapshot Distinct() {
  metrics::MetricsSnapshot s;
  s.rowsCounted = 101;
  s.bansInForce = 102;
  s.bansMade = {103, 104, 105};
  s.bansLifted = {106, 107, 108};
  s.cutsMade = 109;
  s.cutsRefused = 110;
  s.logWriteFailures = 111;
  s.tableDumps = {112, 113};
  s.changeRecordsLost = 114;
  s.fleet = {true, true, 115, 116, 117, 118};
  s.setUpdates = {119, 0.5, 0.125, 0.0625};
  s.firewallInUse = true;
  s.paused = false;
  s.startTimeSeconds = 1766700000.5;
  s.version = "1.0.0";
  return s;
}

// Each figure of the snapshot lands in its own sample: no two swapped, none left out.
TEST(Exposition, EachFigureInItsSample) {
  const auto samples = Samples(metrics::Exposition(Distinct()));
  const std::map<std::string, std::string> expected{
      {"velmora_build_info{version=\"1.0.0\"}", "1"},
      {"velmora_start_time_seconds", "1766700000.5"},
      {"velmora_paused", "0"},
      {"velmora_firewall_in_use", "1"},
      {"velmora_rows_counted", "101"},
      {"velmora_bans_in_force", "102"},
      {"velmora_bans_total{kind=\"automatic\"}", "103"},
      {"velmora_bans_total{kind=\"hand\"}", "104"},
      {"velmora_bans_total{kind=\"fleet\"}", "105"},
      {"velmora_bans_lifted_total{cause=\"clock\"}", "106"},
      {"velmora_bans_lifted_total{cause=\"hand\"}", "107"},
      {"velmora_bans_lifted_total{cause=\"fleet\"}", "108"},
      {"velmora_cuts_total", "109"},
      {"velmora_cuts_refused_total", "110"},
      {"velmora_log_write_failures_total", "111"},
      {"velmora_table_dumps_total{kind=\"full\"}", "112"},
      {"velmora_table_dumps_total{kind=\"unannounced\"}", "113"},
      {"velmora_change_records_lost_total", "114"},
      {"velmora_fleet_connected", "1"},
      {"velmora_fleet_bans_held", "115"},
      {"velmora_fleet_dropped_total{reason=\"malformed\"}", "116"},
      {"velmora_fleet_dropped_total{reason=\"over_cap\"}", "117"},
      {"velmora_fleet_bans_unpublished", "118"},
      {"velmora_firewall_update_duration_seconds_count", "119"},
      {"velmora_firewall_update_duration_seconds_sum", "0.5"},
      {"velmora_firewall_update_longest_seconds", "0.125"},
      {"velmora_firewall_update_last_seconds", "0.0625"},
  };
  for (const auto& [name, value] : expected) {
    const auto found = samples.find(name);
    ASSERT_NE(found, samples.end()) << name;
    EXPECT_EQ(found->second, value) << name;
  }
}

// Without a fleet there is no fleet sample: a dashboard tells "no fleet" from "alone".
TEST(Exposition, FleetSamplesOnlyWithAFleet) {
  metrics::MetricsSnapshot s = Distinct();
  s.fleet = {};
  EXPECT_EQ(metrics::Exposition(s).find("velmora_fleet_"), std::string::npos);
}

// A tick exactly on a bound is in that bucket ("le"); buckets add up; the count and the sum
// agree with what was observed.
TEST(Exposition, TickHistogramIsCumulative) {
  metrics::MetricsSnapshot s;
  for (const double seconds : {0.00001, 0.00005, 0.0002, 0.01, 0.0100001, 3.0})
    s.tickDuration.Observe(seconds);
  const auto samples = Samples(metrics::Exposition(s));
  const std::map<std::string, std::string> expected{
      {"velmora_tick_duration_seconds_bucket{le=\"0.00005\"}", "2"},
      {"velmora_tick_duration_seconds_bucket{le=\"0.0001\"}", "2"},
      {"velmora_tick_duration_seconds_bucket{le=\"0.00025\"}", "3"},
      {"velmora_tick_duration_seconds_bucket{le=\"0.005\"}", "3"},
      {"velmora_tick_duration_seconds_bucket{le=\"0.01\"}", "4"},
      {"velmora_tick_duration_seconds_bucket{le=\"0.025\"}", "5"},
      {"velmora_tick_duration_seconds_bucket{le=\"0.25\"}", "5"},
      {"velmora_tick_duration_seconds_bucket{le=\"2.5\"}", "5"},
      {"velmora_tick_duration_seconds_bucket{le=\"+Inf\"}", "6"},
      {"velmora_tick_duration_seconds_count", "6"},
  };
  for (const auto& [name, value] : expected) {
    const auto found = samples.find(name);
    ASSERT_NE(found, samples.end()) << name;
    EXPECT_EQ(found->second, value) << name;
  }
  EXPECT_NEAR(std::stod(samples.at("velmora_tick_duration_seconds_sum")), 3.0202601, 1e-9);
}

// A label's value is the one place text of the program's reaches the format: quotes,
// backslashes and line ends are escaped, so that no value can end the line or add a sample.
TEST(Exposition, LabelValuesEscaped) {
  metrics::MetricsSnapshot s;
  s.version = "1.0\"\\\nvelmora_paused 1";
  const std::string text = metrics::Exposition(s);
  EXPECT_NE(text.find("velmora_build_info{version=\"1.0\\\"\\\\\\nvelmora_paused 1\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(Samples(text).at("velmora_paused"), "0");
}

// Prometheus' own linter: names, units, types, HELP lines and the histogram's shape.
TEST(Exposition, PassesPromtoolCheck) {
  REQUIRE_OR_SKIP(std::system("command -v promtool >/dev/null 2>&1") == 0,
                  "promtool is missing (scripts/install-deps.sh installs it)");
  metrics::MetricsSnapshot s = Distinct();
  s.tickDuration.Observe(0.0003);
  TempFolder folder;
  const std::string file = folder.Write("metrics.txt", metrics::Exposition(s));
  const std::string command = "promtool check metrics < '" + file + "' > '" + folder.File("out") + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream out(folder.File("out"));
  const std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_EQ(said, "");
}

}  // namespace
