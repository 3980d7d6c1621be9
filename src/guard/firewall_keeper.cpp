#include "guard/firewall_keeper.h"

#include <algorithm>
#include <utility>

namespace guard {

FirewallKeeper::FirewallKeeper(platform::BanFirewall& firewall, Tell tell, const platform::HostAddresses* own,
                               SteadyClock steady, WallClock wall)
    : firewall_(firewall),
      tell_(std::move(tell)),
      steady_(std::move(steady)),
      wall_(std::move(wall)),
      noticed_(firewall),
      sync_(noticed_, own) {}

int FirewallKeeper::Noticed::Update(std::span<const std::uint32_t> added,
                                    std::span<const std::uint32_t> removed) {
  updated = true;
  return firewall_.Update(added, removed);
}

int FirewallKeeper::Noticed::UpdateWithIpv6(std::span<const std::uint32_t> added,
                                            std::span<const std::uint32_t> removed,
                                            std::span<const platform::IpAddress> added6,
                                            std::span<const platform::IpAddress> removed6) {
  updated = true;
  return firewall_.UpdateWithIpv6(added, removed, added6, removed6);
}

int FirewallKeeper::Start(const TextList& banList) {
  started_ = true;
  // The start-up's warning says a failure.
  Attempt(banList, /*quiet=*/true);
  return state_.error;
}

void FirewallKeeper::Follow(const TextList& banList) {
  if (!started_) return;
  if (state_.inUse) {
    if (const int error = TimedSync(banList); error != 0) {
      lastAttempt_ = steady_();
      Become(error, /*quiet=*/false);
    }
    return;
  }
  if (steady_() - lastAttempt_ >= kRetryEvery) Attempt(banList, /*quiet=*/false);
}

void FirewallKeeper::Stop() {
  if (state_.inUse) firewall_.Remove();
  state_.inUse = false;
  started_ = false;
}

void FirewallKeeper::Attempt(const TextList& banList, bool quiet) {
  lastAttempt_ = steady_();
  int error = firewall_.Create();
  if (error == 0) {
    // A fresh table's set is empty: every address of the list goes in.
    sync_.Forget();
    error = TimedSync(banList);
  }
  Become(error, quiet);
}

int FirewallKeeper::TimedSync(const TextList& banList) {
  noticed_.updated = false;
  const auto began = steady_();
  const int error = sync_.Sync(banList);
  if (noticed_.updated) {
    SetUpdateTimes& times = state_.updates;
    times.last = steady_() - began;
    times.total += times.last;
    times.longest = std::max(times.longest, times.last);
    ++times.count;
  }
  return error;
}

void FirewallKeeper::Become(int error, bool quiet) {
  if (error == 0) {
    if (state_.inUse) return;
    const bool recovered = state_.error != 0;
    state_.inUse = true;
    state_.error = 0;
    state_.since = wall_();
    told_.clear();
    if (recovered) tell_({FirewallNews::Kind::Recovered});
    return;
  }
  if (state_.inUse || state_.error == 0) state_.since = wall_();
  state_.inUse = false;
  state_.error = error;
  if (told_.insert(error).second && !quiet) tell_({FirewallNews::Kind::Failed, error});
}

}  // namespace guard
