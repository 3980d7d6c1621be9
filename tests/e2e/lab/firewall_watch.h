#pragma once
// What the guarded program has the kernel refuse, seen from outside it: its firewall table
// in the server's namespace, as `nft` lists it.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct mnl_socket;

namespace e2e {

// What `nft <what>` prints in network namespace `netns`; the empty text when it prints
// nothing or fails.
std::string NftIn(const std::string& netns, const std::string& what);

// The firewall table of the program copy in `folder` (see the program's README).
std::string FirewallTableOf(const std::string& folder);

// Asks the kernel, over and over on a thread of its own, whether the program's set of
// refused addresses holds `address` (an nf_tables request for that one element, every
// 200 us), and keeps the time (NowNs) it first did: a moment no earlier than the set's
// update, a fraction of a millisecond later. A listing of the whole set by `nft` would
// take milliseconds a look, more the more room the set has, and measure that rather than
// the program.
class SetWatch {
 public:
  SetWatch(std::string netns, std::string table, std::string address);
  ~SetWatch();
  SetWatch(const SetWatch&) = delete;
  SetWatch& operator=(const SetWatch&) = delete;

  // -1 until the address was seen.
  std::int64_t seen_ns() const { return seen_ns_; }

 private:
  // Whether the set holds the address now; throws when the kernel cannot say.
  bool Holds(mnl_socket* socket, std::uint32_t sequence) const;

  std::string netns_, table_, address_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> seen_ns_{-1};
  std::thread worker_;
};

}  // namespace e2e
