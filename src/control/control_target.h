#pragma once
// What the control socket asks of the running guard: its operations, as the window's
// commands perform them, and what it shows. The guard's composition implements it over the
// engine; tests over a fake.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace control {

// An operation's outcome: done, or refused with the reason the window would give.
struct Outcome {
  Outcome() = default;
  // Refused for `why`, or done when it is empty.
  Outcome(std::string why) : refusal(std::move(why)) {}
  Outcome(std::string why, std::vector<std::string> told) : refusal(std::move(why)), notes(std::move(told)) {}

  std::string refusal;  // empty when done
  // Done, with what the operator should know of it (a reload's warnings, as start-up's).
  std::vector<std::string> notes;
  bool Done() const { return refusal.empty(); }
};

// The fleet's link and what it took, as the fleet tells it.
struct FleetReport {
  bool connected = false;
  std::string server;           // connected: the server's URL
  std::string fault;            // not connected: the last reason
  std::size_t held = 0;         // the fleet's bans held here
  std::uint64_t malformed = 0;  // its messages dropped as malformed or oversized
  std::uint64_t dropped = 0;    // its bans dropped at the cap of those held
  std::size_t unpublished = 0;  // this host's bans the servers have not stored yet
};

struct StatusReport {
  std::string version;
  std::string folder;
  bool paused = false;
  std::int64_t since = 0;  // when it started, or last paused or resumed: seconds since 1970 (UTC)
  // The settings in force.
  std::int32_t maxConex = 0;
  std::int32_t banTicks = 0;  // ticks of 10 ms from one ban expiry to the next; below 1, none
  std::int16_t blockPorts = 0;
  std::vector<std::string> ports;
  std::vector<std::string> ignored;  // IpsIgnoradas as its ranges
  // What it sees and does.
  std::int32_t rows = 0;  // rows of the last table counted
  std::size_t bans = 0;
  bool firewall = false;
  std::string firewallDetail;  // the table's name in use, or why none
  // Since when the firewall is in use, or out of use (it is tried again every few seconds):
  // seconds since 1970 (UTC); none before the firewall was started.
  std::optional<std::int64_t> firewallSince;
  bool changeWatch = false;
  std::string changeWatchDetail;     // why it is not in use
  std::optional<FleetReport> fleet;  // none without a fleet (no Flota)
};

enum class BanHow { Automatic, ByHand, FromFleet, Unknown };

struct BanReport {
  std::string entry;  // as the ban list holds it
  BanHow how = BanHow::Unknown;
  std::optional<std::int64_t> since;  // when it was made, seconds since 1970 (UTC), when known
  // Milliseconds until the clock lifts it; none when the clock lifts nothing (a MinBan
  // below one tick).
  std::optional<std::int64_t> leftMs;
};

struct TallyReport {
  std::string address;
  std::string port;
  std::int32_t count = 0;
};

class ControlTarget {
 public:
  virtual ~ControlTarget() = default;

  virtual StatusReport Status() = 0;
  // Oldest first, the next to be lifted first.
  virtual std::vector<BanReport> Bans() = 0;
  virtual Outcome Ban(const std::string& text) = 0;
  virtual Outcome Unban(const std::string& text) = 0;
  // Lifts `text` here and on every host of the fleet.
  virtual Outcome UnbanEverywhere(const std::string& text) = 0;
  virtual Outcome Pause() = 0;
  virtual Outcome Resume() = 0;
  // Reads Config.ini again and runs on it, or refuses it and runs on as before.
  virtual Outcome Reload() = 0;
  // The last pass's tally, largest counts first.
  virtual std::vector<TallyReport> Connections() = 0;
  // The guard's metrics, in Prometheus' text format.
  virtual std::string Metrics() = 0;
};

}  // namespace control
