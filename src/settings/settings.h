#pragma once
// Config.ini, read once at start.
#include <cstdint>
#include <string>
#include <vector>

namespace settings {

constexpr std::int32_t kDefaultIpv6Prefix = 64;
constexpr std::int32_t kShortestIpv6Prefix = 48;
constexpr std::int32_t kLongestIpv6Prefix = 128;

struct Settings {
  std::int32_t MaxConex = 0;
  std::int32_t BanTicks = 0;  // MinBan x 600
  std::int32_t NPermitidos = 0;
  std::int16_t BlockPorts = 0;
  std::vector<std::string> AllowedPorts;  // Puerto1 .. PuertoN, trimmed, in order
  // Cortafuegos: whether the kernel's firewall refuses banned addresses too. Off only for a
  // plain 0, so that every file written before the key existed keeps it, and so that a word
  // ("no", "off") keeps it as every value but 0 does, rather than read as the 0 that the
  // lenient parse makes of any text.
  bool Firewall = true;
  // Cortafuegos as written when it is not a plain decimal number ("yes", "&H0"): start-up
  // says so. Empty otherwise.
  std::string FirewallNotANumber{};
  // Whether the file names MaxConex at all: without it the maximum reads as 0.
  bool MaxConexGiven = false;
  // IpsIgnoradas as the file gives it, whole (not cut at 254 characters as every other
  // key is): the addresses the guard leaves alone. Missing or empty: none.
  std::string IgnoredAddresses{};
  // RecordarBaneos: 1 keeps the ban list and the clock's position in baneos.txt between
  // runs; anything else, and no key, starts with an empty list.
  bool RememberBans = false;
  // IPv6: 0 counts IPv4 connections alone; any other value, and no key, counts IPv6 ones
  // too. Off only for a plain 0, as Cortafuegos.
  bool Ipv6 = true;
  // PrefijoIPv6: the length of the prefix by which IPv6 connections are counted and banned
  // (one subscriber holds a whole /64), 48 to 128; 64 without the key.
  std::int32_t Ipv6Prefix = kDefaultIpv6Prefix;
  // PrefijoIPv6 as the file gives it when it lies outside 48 to 128 and was held at the
  // nearer limit: start-up says so. Ipv6PrefixClamped tells whether it was.
  std::int32_t Ipv6PrefixWritten = 0;
  bool Ipv6PrefixClamped = false;
  // Metricas: the address and port of the metrics' HTTP endpoint, as written ("127.0.0.1:9464",
  // "[::1]:9464"); empty: no endpoint.
  std::string MetricsAddress{};
  // The fleet's keys as the file gives them, each read whole (a list of servers or a path
  // may pass 254 characters); the fleet checks them. No Flota, the default: no fleet.
  std::string FleetServers{};        // Flota
  std::string FleetName{};           // FlotaNombre
  std::string FleetCredentials{};    // FlotaCredenciales
  std::string FleetCa{};             // FlotaCA
  std::string FleetMostBans{};       // FlotaMaxBaneos
  std::string FleetBansPerSecond{};  // FlotaBaneosPorSegundo
};

// What came of reading the file.
enum class LoadOutcome {
  Loaded,
  Missing,     // no Config.ini, or none that is a plain file
  Unreadable,  // there, but it cannot be read: `error` says why
  TooLarge,    // larger than any settings file (more than 1 MiB)
};

struct LoadResult {
  LoadOutcome outcome = LoadOutcome::Missing;
  std::string path;   // the Config.ini looked for
  int error = 0;      // Unreadable: the errno
  Settings settings;  // Loaded: the values; otherwise nothing was read
};

// Reads Config.ini in `programFolder`.
LoadResult LoadSettings(const std::string& programFolder);

}  // namespace settings
