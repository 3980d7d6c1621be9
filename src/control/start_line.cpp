#include "control/start_line.h"

namespace control {
namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : " ") + item;
  return joined.empty() ? "none" : joined;
}

}  // namespace

std::string StartLine(const StatusReport& status, const std::string& commands) {
  std::string line = "velmora " + status.version + " guards " + status.folder + ": MaxConex " +
                     std::to_string(status.maxConex) + ", ports " + Joined(status.ports) +
                     (status.blockPorts == 1 ? " (others cut)" : " (others allowed)") + ", IpsIgnoradas " +
                     Joined(status.ignored) + "; firewall ";
  line += status.firewall ? status.firewallDetail : "not in use (" + status.firewallDetail + ")";
  line += "; change watch ";
  line += status.changeWatch ? "in use" : "not in use (" + status.changeWatchDetail + ")";
  line += "; commands " + commands;
  return line;
}

}  // namespace control
