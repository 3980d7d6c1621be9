#pragma once
// The hand-off from the fleet client's threads to the guard's: what the client takes from
// the servers waits here, and an eventfd that the guard's loop watches says that it does.
// The guard's side never waits on the client: it takes the whole queue in one swap, and
// when the client holds the lock at that moment it leaves the queue for the next wake-up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fleet/ban_message.h"

namespace fleet {

// What the guard hears of the link, besides bans: it is told once per change.
struct LinkState {
  bool connected = false;
  std::string server;  // connected: the server's URL
  std::string fault;   // not connected: why, as the client library or the checks say it
  bool operator==(const LinkState&) const = default;
};

class FleetInbox {
 public:
  // At most `mostWaiting` messages wait: the client's thread waits for room past that (and
  // the servers hold the rest), so that a guard held up for a moment loses nothing.
  explicit FleetInbox(std::size_t mostWaiting);
  ~FleetInbox();
  FleetInbox(const FleetInbox&) = delete;
  FleetInbox& operator=(const FleetInbox&) = delete;

  // Readable while something waits: the guard's loop watches it.
  int WakeFd() const { return wakeFd_; }

  // Client side: waits while the queue is full. False once the inbox is closed.
  bool Put(BanMessage message);
  void PutState(LinkState state);
  void CountMalformed() { malformed_.fetch_add(1, std::memory_order_relaxed); }

  // Guard side: at most `most` of the messages waiting, oldest first, and the link's states
  // since the last take. The eventfd stays readable while more wait, so the loop comes back
  // for them after what else it has to do (a tick among them). Both empty when the client
  // held the queue this instant; the loop comes back then too.
  struct Taken {
    std::vector<BanMessage> messages;
    std::vector<LinkState> states;
  };
  Taken Take(std::size_t most);

  // Ends every wait of Put, and refuses what comes after: the guard is going.
  void Close();

  std::uint64_t Malformed() const { return malformed_.load(std::memory_order_relaxed); }

 private:
  void Wake();

  const std::size_t mostWaiting_;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::condition_variable room_;
  bool closed_ = false;
  std::vector<BanMessage> messages_;
  std::vector<LinkState> states_;
  std::atomic<std::uint64_t> malformed_{0};
};

}  // namespace fleet
