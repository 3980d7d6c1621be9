#pragma once
// The attack log: one line per new ban, appended to log.txt in the program's folder.
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "guard/connection_snapshot.h"
#include "platform/files/append_file.h"

namespace guard {

// The remote address, MM-DD-YYYY, HH:MM:SS, the local port and the remote port of `slot`,
// two spaces apart, ended by CR LF.
std::string AttackLogLine(const ModGetStack::ConnectionSlot& slot, const std::tm& localTime);

// Why a line did not reach the log: the step that failed and its errno.
using LogFailure = platform::AppendFailure;

// Appends `line` to log.txt in `folder`, creating it with mode 0640 (see AppendToFile).
LogFailure AppendToLog(const std::string& folder, std::string_view line);

// The log as the scan pass keeps it: a line that cannot be written is lost, and the ban it
// records stands. Each kind of failure (step and errno) is told once on standard error, not
// once per line: a flood bans hundreds of addresses a second.
class AttackLog {
 public:
  void Append(const std::string& folder, std::string_view line);

 private:
  std::set<std::pair<LogFailure::Step, int>> reported_;
};

}  // namespace guard
