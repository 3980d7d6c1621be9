#pragma once
// A fleet of game hosts for whole-program runs: a hub namespace with a bridge and the NATS
// server, three (or more) host namespaces and an attacker on veth pairs, all on
// 10.202.<subnet>.0/24 with no route out: the hub .254, host k .k, the attacker .100.
#include <memory>
#include <string>
#include <vector>

#include "netlab.h"

namespace e2e {

class FleetLab {
 public:
  FleetLab(const std::string& tag, int subnet, int hosts);
  FleetLab(const FleetLab&) = delete;
  FleetLab& operator=(const FleetLab&) = delete;

  std::string Address(int host) const;  // 10.202.<subnet>.<host>
  std::string HubAddress() const { return Address(254); }
  std::string AttackerAddress() const { return Address(100); }
  std::string HostAddress(int k) const { return Address(k + 1); }  // k from 0

  Netns& hub() { return *hub_; }
  Netns& host(int k) { return *hosts_.at(static_cast<std::size_t>(k)); }
  Netns& attacker() { return *attacker_; }

  // Starts nats-server with JetStream in the hub, its store and log in `folder`, listening
  // on the hub's address; waits until it takes connections.
  std::unique_ptr<Process> StartNats(const std::string& folder, int port = 4222);
  std::string NatsUrl(int port = 4222) const { return "nats://" + HubAddress() + ":" + std::to_string(port); }

 private:
  int subnet_;
  std::unique_ptr<Netns> home_;
  std::unique_ptr<Netns> hub_;
  std::vector<std::unique_ptr<Netns>> hosts_;
  std::unique_ptr<Netns> attacker_;
};

}  // namespace e2e
