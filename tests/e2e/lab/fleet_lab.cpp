#include "fleet_lab.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

bool Listening(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return up;
}

}  // namespace

FleetLab::FleetLab(const std::string& tag, int subnet, int hosts) : subnet_(subnet) {
  static int serial = 0;
  DeleteLeftovers(tag);
  const std::string base = tag + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  home_ = std::make_unique<Netns>(base + "h");
  // Namespaces made from this one get TCP hash tables of their own (see Lab).
  InNetns(home_->name(), [] { std::ofstream("/proc/sys/net/ipv4/tcp_child_ehash_entries") << 4096; });
  hub_ = std::make_unique<Netns>(base + "n", home_->name());
  for (int k = 0; k < hosts; ++k) {
    hosts_.push_back(std::make_unique<Netns>(base + "g" + std::to_string(k), home_->name()));
  }
  attacker_ = std::make_unique<Netns>(base + "a", home_->name());

  hub_->Ip({"link", "add", "br0", "type", "bridge"});
  hub_->Ip({"addr", "add", HubAddress() + "/24", "dev", "br0"});
  hub_->Ip({"link", "set", "br0", "up"});
  std::vector<std::pair<Netns*, std::string>> peers;
  for (int k = 0; k < hosts; ++k)
    peers.emplace_back(hosts_[static_cast<std::size_t>(k)].get(), HostAddress(k));
  peers.emplace_back(attacker_.get(), AttackerAddress());
  int port = 0;
  for (const auto& [peer, address] : peers) {
    const std::string side = "p" + std::to_string(port++);
    hub_->Ip({"link", "add", side, "type", "veth", "peer", "name", "eth0", "netns", peer->name()});
    hub_->Ip({"link", "set", side, "master", "br0", "up"});
    peer->Ip({"addr", "add", address + "/24", "dev", "eth0"});
    peer->Ip({"link", "set", "eth0", "up"});
  }
}

std::string FleetLab::Address(int host) const {
  return "10.202." + std::to_string(subnet_) + "." + std::to_string(host);
}

std::unique_ptr<Process> FleetLab::StartNats(const std::string& folder, int port) {
  std::ofstream(folder + "/nats.conf") << "server_name: hub\nlisten: " << HubAddress() << ":" << port
                                       << "\njetstream { store_dir: \"" << folder << "/store\" }\n";
  auto server = std::make_unique<Process>(
      hub_->name(), std::vector<std::string>{"nats-server", "-c", folder + "/nats.conf"},
      std::vector<std::string>{}, folder + "/nats.out", folder + "/nats.err");
  bool up = false;
  InNetns(hub_->name(), [&] {
    for (int tries = 0; tries < 500 && !up; ++tries) {
      up = Listening(HubAddress(), port);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  if (!up) throw std::runtime_error("nats-server did not start: " + ReadFile(folder + "/nats.err"));
  return server;
}

}  // namespace e2e
