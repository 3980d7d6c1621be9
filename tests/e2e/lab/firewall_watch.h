#pragma once
// What the guarded program has the kernel refuse, seen from outside it: its firewall table
// in the server's namespace, as `nft` lists it.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace e2e {

// What `nft <what>` prints in network namespace `netns`; the empty text when it prints
// nothing or fails.
std::string NftIn(const std::string& netns, const std::string& what);

// The firewall table of the program copy in `folder` (see the program's README).
std::string FirewallTableOf(const std::string& folder);

// Lists the program's set of refused addresses over and over on a thread of its own, and
// keeps the time (NowNs) it first saw `address` there: a moment no earlier than the set's
// update, a few milliseconds later at most.
class SetWatch {
 public:
  SetWatch(std::string netns, std::string table, std::string address);
  ~SetWatch();
  SetWatch(const SetWatch&) = delete;
  SetWatch& operator=(const SetWatch&) = delete;

  // -1 until the address was seen.
  std::int64_t seen_ns() const { return seen_ns_; }

 private:
  std::string netns_, table_, address_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> seen_ns_{-1};
  std::thread worker_;
};

}  // namespace e2e
