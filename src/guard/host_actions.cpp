#include "guard/host_actions.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "guard/connection_cutter.h"

namespace guard {

HostActions::HostActions(std::string folder, BalloonSink balloon, LocalClock localTime)
    : folder_(std::move(folder)), balloon_(std::move(balloon)), localTime_(std::move(localTime)) {}

void HostActions::Cut(std::int32_t index) { ModGetStack::CloseConnection(index); }

void HostActions::Balloon(const std::string& message, const std::string& title, std::int32_t iconType) {
  balloon_(message, title, iconType);
}

void HostActions::Log(const ModGetStack::ConnectionSlot& slot) {
  const std::string line = AttackLogLine(slot, localTime_());
  log_.Append(folder_, line);
  // The same fields for a service manager's journal, which keeps the attack history with
  // its own timestamps, lost line in log.txt or not. One write, so that a line stays whole.
  const std::string told = "velmora: " + line.substr(0, line.size() - 2) + "\n";
  std::fwrite(told.data(), 1, told.size(), stderr);
}

void HostActions::EnforceBans(const TextList& banList) {
  if (!banSet_) return;
  const int error = banSet_->Sync(banList);
  if (error == 0 || !firewallErrorsTold_.insert(error).second) return;
  std::fprintf(stderr, "velmora: el cortafuegos no acepta los baneos (%s); se cortan las conexiones igual\n",
               std::strerror(error));
}

void HostActions::UseFirewall(platform::BanFirewall* firewall) {
  banSet_ = firewall != nullptr ? std::make_unique<BanSetSync>(*firewall) : nullptr;
}

std::tm HostActions::SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  return local != nullptr ? *local : std::tm{};
}

}  // namespace guard
