#pragma once
// The fleet's keys of Config.ini, checked: which NATS servers, under which name, with which
// credentials and which CA, and how many of the fleet's bans this host takes. Every fault
// is told once, with what to fix, and leaves the fleet off: a guard that runs alone is
// better than one that joins a fleet other than the one the operator meant.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

// The keys as the file gives them (missing keys read as empty).
struct FleetKeys {
  std::string servers{};      // Flota
  std::string name{};         // FlotaNombre
  std::string credentials{};  // FlotaCredenciales
  std::string ca{};           // FlotaCA
  std::string mostHeld{};     // FlotaMaxBaneos
  std::string perSecond{};    // FlotaBaneosPorSegundo

  bool operator==(const FleetKeys&) const = default;
};

// Without FlotaMaxBaneos: the fleet's bans held at once. A set of this size costs the
// kernel a few megabytes and each pass nothing (the set is hashed).
constexpr std::int64_t kDefaultMostHeld = 50'000;
constexpr std::int64_t kMostHeldLimit = 1'000'000;
// Without FlotaBaneosPorSegundo: the fleet's bans taken per second. The firewall takes
// 10,000 addresses in some 12 ms, so this costs the guard about 1% of a core at worst.
constexpr std::int64_t kDefaultPerSecond = 10'000;
constexpr std::int64_t kPerSecondLimit = 100'000;
// Where Debian keeps the system's trusted CAs: tls:// servers without FlotaCA are checked
// against these.
constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

struct FleetSettings {
  std::vector<std::string> servers;     // nats://HOST:PORT or tls://HOST:PORT, in the file's order
  bool tls = false;                     // all of them tls://
  std::string name;                     // this host's name in the fleet
  std::string credentialsPath;          // empty: none
  bool credentialsAreNatsFile = false;  // a NATS credentials file, else a user:password line
  std::string user;                     // from a user:password file
  std::string password;
  std::string caPath;  // tls: the CA file the servers are verified against
  std::int64_t mostHeld = kDefaultMostHeld;
  std::int64_t perSecond = kDefaultPerSecond;
};

struct FleetSettingsCheck {
  std::optional<FleetSettings> settings;  // nothing: no fleet (none asked for, or a fault)
  std::vector<std::string> faults;        // one line each, in Spanish, with what to fix
};

// Checks `keys`; relative file names are taken in `programFolder`, an empty FlotaNombre is
// `hostName`. Reads the credentials and looks at the CA file.
FleetSettingsCheck CheckFleetSettings(const FleetKeys& keys, std::string_view hostName,
                                      const std::string& programFolder);

// Whether `url` is one server of Flota: nats:// or tls://, a host name, an IPv4 address or
// a bracketed IPv6 one, and an optional port 1..65535; no user, password, path or query.
bool IsServerUrl(std::string_view url);

}  // namespace fleet
