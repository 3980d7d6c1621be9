#include "guard/host_actions.h"

#include <utility>

#include "guard/attack_log.h"
#include "guard/connection_cutter.h"

namespace guard {

HostActions::HostActions(std::string folder, BalloonSink balloon, LocalClock localTime)
    : folder_(std::move(folder)), balloon_(std::move(balloon)), localTime_(std::move(localTime)) {}

void HostActions::Cut(std::int32_t index) { ModGetStack::CloseConnection(index); }

void HostActions::Balloon(const std::string& message, const std::string& title, std::int32_t iconType) {
  balloon_(message, title, iconType);
}

void HostActions::Log(const ModGetStack::ConnectionSlot& slot) {
  AppendToLog(folder_, AttackLogLine(slot, localTime_()));
}

std::tm HostActions::SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  return local != nullptr ? *local : std::tm{};
}

}  // namespace guard
