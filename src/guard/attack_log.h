#pragma once
// The attack log: one line per new ban, appended to log.txt in the program's folder.
#include <ctime>
#include <string>
#include <string_view>

#include "guard/connection_snapshot.h"

namespace guard {

// The remote address, MM-DD-YYYY, HH:MM:SS, the local port and the remote port of `slot`,
// two spaces apart, ended by CR LF.
std::string AttackLogLine(const ModGetStack::ConnectionSlot& slot, const std::tm& localTime);

// Opens log.txt in `folder` for appending (creating it), writes `line` and closes it.
// False when the file could not be opened or written.
bool AppendToLog(const std::string& folder, std::string_view line);

}  // namespace guard
