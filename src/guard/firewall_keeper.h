#pragma once
// The firewall as the guard keeps it. Its table is made at start and, while it cannot be
// (no right yet, a kernel module loaded later, a name another process holds), made again
// every few seconds; its set follows the ban list, and an update the firewall refused is
// tried again every few seconds too, with the table made afresh (after a lost answer
// nobody knows what the set holds). Each change is told once: a failure when it begins,
// every other errno while it lasts, and the recovery; after a recovery every failure is
// told again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <span>

#include "guard/address_ranges.h"
#include "guard/ban_set_sync.h"
#include "guard/text_list.h"
#include "platform/ban_firewall.h"
#include "platform/host_addresses.h"

namespace guard {

// How long the updates of the set took since the start: each one that sent the kernel a
// change, refused or not, from the comparison with the ban list to the kernel's answer.
// Under a flood of new addresses that is the time a pass's bans wait to be refused.
struct SetUpdateTimes {
  std::uint64_t count = 0;
  std::chrono::steady_clock::duration total{};
  std::chrono::steady_clock::duration longest{};
  std::chrono::steady_clock::duration last{};
};

// Where the firewall stands, as a face shows it ("in use / why not / since when").
struct FirewallState {
  bool inUse = false;  // its table is there and its set follows the ban list
  int error = 0;       // why not: the errno of the last attempt; 0 before any, and in use
  std::chrono::system_clock::time_point since{};  // when it came to be in use, or out of it
  SetUpdateTimes updates;
};

// What is told, each once.
struct FirewallNews {
  enum class Kind { Failed, Recovered };
  Kind kind;
  int error = 0;  // why it failed
  bool operator==(const FirewallNews&) const = default;
};

class FirewallKeeper {
 public:
  static constexpr std::chrono::seconds kRetryEvery{5};
  using Tell = std::function<void(const FirewallNews& news)>;
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `firewall` (and `own`, the host's addresses, which never reach its set, when given)
  // must outlive the keeper; `tell` hears the news, on the caller's thread.
  FirewallKeeper(platform::BanFirewall& firewall, Tell tell, const platform::HostAddresses* own = nullptr,
                 SteadyClock steady = std::chrono::steady_clock::now,
                 WallClock wall = std::chrono::system_clock::now);

  // Makes the table, and puts `banList` in its set. Returns 0 or the errno of the failure,
  // which start-up says itself: it is not told again while it lasts.
  int Start(const TextList& banList);
  // Brings the set in step with `banList` (one comparison when the list did not change);
  // while the firewall is not in use, tries again once kRetryEvery has passed since the
  // last attempt.
  void Follow(const TextList& banList);
  // Takes the table away, when it is there.
  void Stop();
  // See BanSetSync::Spare.
  void Spare(const AddressRanges* spared) { sync_.Spare(spared); }

  const FirewallState& State() const { return state_; }

 private:
  // The firewall as the sync sees it: every call goes through, and an update is noted, so
  // that the keeper times the syncs that sent one and no other.
  class Noticed final : public platform::BanFirewall {
   public:
    explicit Noticed(platform::BanFirewall& firewall) : firewall_(firewall) {}
    int Create() override { return firewall_.Create(); }
    int Update(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed) override;
    int UpdateWithIpv6(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed,
                       std::span<const platform::IpAddress> added6,
                       std::span<const platform::IpAddress> removed6) override;
    int Remove() override { return firewall_.Remove(); }
    bool updated = false;

   private:
    platform::BanFirewall& firewall_;
  };

  // `quiet`: a failure is only noted as told.
  void Attempt(const TextList& banList, bool quiet);
  void Become(int error, bool quiet);
  // sync_.Sync, timed when it sent an update.
  int TimedSync(const TextList& banList);

  platform::BanFirewall& firewall_;
  const Tell tell_;
  const SteadyClock steady_;
  const WallClock wall_;
  Noticed noticed_;
  BanSetSync sync_;
  FirewallState state_;
  bool started_ = false;
  std::chrono::steady_clock::time_point lastAttempt_{};
  std::set<int> told_;  // the errnos told since the last recovery
};

}  // namespace guard
