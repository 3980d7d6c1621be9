#pragma once
// What the guard engine tells its faces (the window, the tray, standard error, and whoever
// else attaches): one call per event, on the engine's thread, in the order the events
// happen. An observer never blocks: what must leave the thread it queues.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/attack_log.h"
#include "platform/ip_address.h"

namespace guard {

// The address or prefix an entry of the ban list stands for, as the engine reads it when it
// puts the entry on the list: an IPv4 address only as the guard writes one, an IPv6
// address or prefix with its host bits cleared.
std::optional<platform::IpAddress> AddressOfEntry(std::string_view text);

// Who made a ban, and who lifted one.
enum class BanKind { Automatic, ByHand, FromFleet };
enum class LiftKind { Clock, ByHand, FromFleet };

// A new entry on the ban list.
struct BanMade {
  std::string text;                            // the entry as listed
  std::optional<platform::IpAddress> address;  // when the entry is an address
  BanKind kind = BanKind::Automatic;
  // The log line's fields; the ports and the line only for an automatic ban, which has a
  // connection (the line ends in CR LF, as log.txt holds it).
  std::string date;  // MM-DD-YYYY
  std::string time;  // HH:MM:SS
  std::string localPort;
  std::string remotePort;
  std::string logLine;
};

// An entry gone from the ban list.
struct BanLifted {
  std::string text;
  std::optional<platform::IpAddress> address;
  LiftKind kind = LiftKind::Clock;
};

// Why the pass ended a connection.
enum class CutReason { PortBlocked, Banned, ReachedMaxConex };

// A cut the pass asked for: made (error 0) or refused by the host (the errno). The host
// makes a pass's cuts while the pass goes on, so each is told once the pass has walked its table (after
// its balloons and bans, before its total line), in the order the pass asked for them. A flood brings
// thousands a pass, so the texts are the snapshot's own, valid during the call only: an
// observer that keeps one copies it.
struct Cut {
  std::string_view remoteAddress;
  std::string_view localPort;
  std::string_view remotePort;
  CutReason reason = CutReason::Banned;
  int error = 0;
};

// A line of log.txt that could not be written; the ban it records stands.
struct LogWriteFailure {
  LogFailure failure;
  std::string path;
};

// Something the operator should see at once (the tray's balloon): texts in UTF-8, valid
// during the call only (a flood raises one for every connection past MaxConex).
struct Alert {
  std::string_view message;
  std::string_view title;
  std::int32_t iconType = 0;
};

// A ban an earlier run left, put back at start.
struct RestoredBan {
  std::string text;  // the entry as listed
  BanKind kind = BanKind::Automatic;
  std::int64_t madeAt = 0;  // when the earlier run made it: Unix time, seconds
};

// The settings the guard now runs on.
struct SettingsInForce {
  std::int32_t maxConex = 0;
  std::int32_t banTicks = 0;
  std::int16_t blockPorts = 0;
  std::vector<std::string> allowedPorts;
  // IPv6 connections counted by prefixes of this many bits (PrefijoIPv6); 0: IPv6 is off.
  std::int32_t ipv6Prefix = 0;
};

class GuardObserver {
 public:
  virtual ~GuardObserver() = default;

  virtual void OnBanMade(const BanMade& ban) { static_cast<void>(ban); }
  virtual void OnBanLifted(const BanLifted& lift) { static_cast<void>(lift); }
  virtual void OnConnectionCut(const Cut& cut) { static_cast<void>(cut); }
  virtual void OnCutRefused(const Cut& cut) { static_cast<void>(cut); }
  virtual void OnLogWriteFailed(const LogWriteFailure& failure) { static_cast<void>(failure); }
  // The firewall is out of use (the errno): its table could not be made again, or it refused
  // an update of its set. It is tried again every few seconds. Told once for each errno
  // until it works again.
  virtual void OnFirewallFailed(int error) { static_cast<void>(error); }
  // The firewall works again after a failure (one at start-up included): its table is
  // there and its set holds every banned address.
  virtual void OnFirewallRecovered() {}
  virtual void OnAlert(const Alert& alert) { static_cast<void>(alert); }
  // A pass has counted the table: the window's total line.
  virtual void OnTableCounted(std::int32_t total, const std::string& caption) {
    static_cast<void>(total);
    static_cast<void>(caption);
  }
  virtual void OnPaused() {}
  virtual void OnResumed() {}
  virtual void OnSettingsApplied(const SettingsInForce& settings) { static_cast<void>(settings); }
  // Bans an earlier run left are on the list again, oldest first (no OnBanMade for them:
  // they were made, logged and told then).
  virtual void OnBansRestored(const std::vector<RestoredBan>& bans) { static_cast<void>(bans); }
  // A tick has ended, its pass included, after `took`; a tick nested in a pass's yield is
  // part of that pass's tick and tells nothing of its own.
  virtual void OnTicked(std::chrono::steady_clock::duration took) { static_cast<void>(took); }
};

// Hands each event to every attached observer, in the order they were attached.
class ObserverList final : public GuardObserver {
 public:
  // `observer` must stay alive until it is detached or the list goes.
  void Attach(GuardObserver& observer);
  void Detach(GuardObserver& observer);

  void OnBanMade(const BanMade& ban) override;
  void OnBanLifted(const BanLifted& lift) override;
  void OnConnectionCut(const Cut& cut) override;
  void OnCutRefused(const Cut& cut) override;
  void OnLogWriteFailed(const LogWriteFailure& failure) override;
  void OnFirewallFailed(int error) override;
  void OnFirewallRecovered() override;
  void OnAlert(const Alert& alert) override;
  void OnTableCounted(std::int32_t total, const std::string& caption) override;
  void OnPaused() override;
  void OnResumed() override;
  void OnSettingsApplied(const SettingsInForce& settings) override;
  void OnBansRestored(const std::vector<RestoredBan>& bans) override;
  void OnTicked(std::chrono::steady_clock::duration took) override;

 private:
  template <class Call>
  void Each(const Call& call);

  std::vector<GuardObserver*> observers_;
};

}  // namespace guard
