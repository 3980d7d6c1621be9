#pragma once
// A firewall that keeps its set in memory and records each change asked of it: for tests
// of what the guard has the kernel refuse, without a kernel.
#include <cstdint>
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

  int Create() override {
    ++creates;
    if (failure == 0) set.clear();
    return failure;
  }
  int Update(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed) override {
    updates.push_back({{added.begin(), added.end()}, {removed.begin(), removed.end()}});
    if (failure != 0) return failure;
    for (const std::uint32_t address : removed) set.erase(address);
    set.insert(added.begin(), added.end());
    return 0;
  }
  int Remove() override {
    ++removes;
    set.clear();
    return failure;
  }

  int failure = 0;  // what every call answers, and while it is not 0 the set stays
  std::set<std::uint32_t> set;
  std::vector<Change> updates;
  int creates = 0;
  int removes = 0;
};

}  // namespace support
