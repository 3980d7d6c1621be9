#pragma once
// The one line a start leaves in the journal: what this guard guards and with what.
#include <string>

#include "control/control_target.h"

namespace control {

// "velmora 1.0.0 guards /opt/velmora: MaxConex 20, ..., commands at /run/velmora/...":
// the version and folder, the settings in force, the firewall's table or why none, the
// change watch or why not, and where the commands reach it (`commands`, or why they cannot).
std::string StartLine(const StatusReport& status, const std::string& commands);

}  // namespace control
