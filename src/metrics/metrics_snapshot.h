#pragma once
// What the guard's metrics show at one moment: plain values, copied whole from the guard's
// thread to the readers (the HTTP endpoint's thread, the control socket).
#include <array>
#include <cstdint>
#include <string>

namespace metrics {

// How a ban came to be, and what lifted one.
enum class BanKind : std::uint8_t { kAutomatic, kHand, kFleet };
enum class LiftCause : std::uint8_t { kClock, kHand, kFleet };
// What a fetch of the TCP table asked of the kernel.
enum class DumpKind : std::uint8_t { kFull, kUnannounced };

inline constexpr std::size_t kBanKinds = 3;
inline constexpr std::size_t kLiftCauses = 3;
inline constexpr std::size_t kDumpKinds = 2;

// The tick's duration, in seconds: upper bounds of Prometheus' cumulative buckets (the
// last, +Inf, is implied). A tick with nothing to do takes tens of microseconds, a pass
// over a flood's table some milliseconds, and past the 10 ms period the guard is late; a
// pass over a botnet's hundred thousand rows takes longer than 250 ms.
inline constexpr std::array<double, 15> kTickBounds{
    0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};

struct TickHistogram {
  // Ticks whose duration fell in each bucket (not cumulative); the last slot is past the
  // last bound.
  std::array<std::uint64_t, kTickBounds.size() + 1> buckets{};
  std::uint64_t count = 0;
  double sumSeconds = 0;

  void Observe(double seconds);
};

// The fleet's link and what it dropped, when Flota names servers.
struct FleetFigures {
  bool on = false;  // a fleet runs: the samples below are shown
  bool connected = false;
  std::uint64_t held = 0;         // the fleet's bans held here
  std::uint64_t malformed = 0;    // its messages dropped as malformed or oversized
  std::uint64_t overCap = 0;      // its bans dropped at FlotaMaxBaneos
  std::uint64_t unpublished = 0;  // this host's bans the servers have not stored yet
};

// The updates of the firewall's set since the start, in seconds.
struct SetUpdateFigures {
  std::uint64_t count = 0;
  double sumSeconds = 0;
  double longestSeconds = 0;
  double lastSeconds = 0;
};

struct MetricsSnapshot {
  std::uint64_t rowsCounted = 0;  // connections the last pass counted
  std::uint64_t bansInForce = 0;
  std::array<std::uint64_t, kBanKinds> bansMade{};
  std::array<std::uint64_t, kLiftCauses> bansLifted{};
  std::uint64_t cutsMade = 0;
  std::uint64_t cutsRefused = 0;
  std::uint64_t logWriteFailures = 0;
  std::array<std::uint64_t, kDumpKinds> tableDumps{};
  std::uint64_t changeRecordsLost = 0;
  FleetFigures fleet;
  TickHistogram tickDuration;
  SetUpdateFigures setUpdates;
  bool firewallInUse = false;
  bool paused = false;
  double startTimeSeconds = 0;  // Unix time of the start
  std::string version;
};

}  // namespace metrics
