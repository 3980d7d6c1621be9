#pragma once
// A firewall that keeps its set in memory and records each change asked of it: for tests
// of what the guard has the kernel refuse, without a kernel.
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "platform/ban_firewall.h"

namespace support {

class RecordingFirewall final : public platform::BanFirewall {
 public:
  struct Change {
    std::set<std::uint32_t> added;
    std::set<std::uint32_t> removed;
    bool operator==(const Change&) const = default;
  };
  struct Change6 {
    std::set<platform::IpAddress> added;
    std::set<platform::IpAddress> removed;
    bool operator==(const Change6&) const = default;
  };

  int Create() override {
    ++creates;
    if (failure == 0) {
      set.clear();
      set6.clear();
    }
    return failure;
  }
  int Update(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed) override {
    updates.push_back({{added.begin(), added.end()}, {removed.begin(), removed.end()}});
    if (onUpdate) onUpdate();
    if (failure != 0) return failure;
    for (const std::uint32_t address : removed) set.erase(address);
    set.insert(added.begin(), added.end());
    return 0;
  }
  int UpdateWithIpv6(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed,
                     std::span<const platform::IpAddress> added6,
                     std::span<const platform::IpAddress> removed6) override {
    updates.push_back({{added.begin(), added.end()}, {removed.begin(), removed.end()}});
    updates6.push_back({{added6.begin(), added6.end()}, {removed6.begin(), removed6.end()}});
    if (onUpdate) onUpdate();
    if (failure != 0) return failure;
    for (const std::uint32_t address : removed) set.erase(address);
    set.insert(added.begin(), added.end());
    for (const platform::IpAddress& prefix : removed6) set6.erase(prefix);
    set6.insert(added6.begin(), added6.end());
    return 0;
  }
  int Remove() override {
    ++removes;
    set.clear();
    set6.clear();
    return failure;
  }

  int failure = 0;                 // what every call answers, and while it is not 0 the set stays
  std::function<void()> onUpdate;  // runs inside each update (a test's clock moves there)
  std::set<std::uint32_t> set;
  std::set<platform::IpAddress> set6;
  std::vector<Change> updates;
  std::vector<Change6> updates6;  // the IPv6 part of each UpdateWithIpv6, beside its IPv4 part
  int creates = 0;
  int removes = 0;
};

}  // namespace support
