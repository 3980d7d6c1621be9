#pragma once
// The fleet's link to its NATS servers, on the client library's threads and one of its own:
// it connects (and reconnects, through the library, without end), makes sure the stream of
// bans is there, takes the bans still in force and then the new ones into the inbox, and
// publishes this host's bans, again after a cut when the servers had not confirmed them.
// Nothing here runs on the guard's thread but Publish, which only queues.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fleet/ban_message.h"
#include "fleet/fleet_inbox.h"
#include "fleet/fleet_settings.h"
#include "fleet/rate_pacer.h"

namespace fleet {

// The stream every host of a fleet shares: one subject an address, its last message kept,
// none older than the longest hold.
constexpr const char* kStreamName = "VELMORA_BANS";

class NatsLink {
 public:
  // Starts connecting at once; `inbox` must outlive the link.
  NatsLink(const FleetSettings& settings, FleetInbox& inbox);
  ~NatsLink();
  NatsLink(const NatsLink&) = delete;
  NatsLink& operator=(const NatsLink&) = delete;

  // Queues `message` for the servers; it is kept until one of them has stored it.
  void Publish(const BanMessage& message);

  // Bans published and confirmed by the servers, and those still waiting.
  std::uint64_t Published() const;
  std::size_t Waiting() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fleet
