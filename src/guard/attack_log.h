#pragma once
// The attack log: one line per new ban, appended to log.txt in the program's folder.
#include <ctime>
#include <string>
#include <string_view>

#include "guard/connection_snapshot.h"
#include "platform/files/append_file.h"

namespace guard {

// The date as MM-DD-YYYY and the time as HH:MM:SS.
struct LogStamp {
  std::string date;
  std::string time;
};
LogStamp StampOf(const std::tm& localTime);

// The banned `address` (the slot's remote address, or the IPv6 prefix it is counted
// under), MM-DD-YYYY, HH:MM:SS, the local port and the remote port of `slot`, two spaces
// apart, ended by CR LF.
std::string AttackLogLine(std::string_view address, const ModGetStack::ConnectionSlot& slot,
                          const std::tm& localTime);

// Why a line did not reach the log: the step that failed and its errno.
using LogFailure = platform::AppendFailure;

// Appends `line` to log.txt in `folder`, creating it with mode 0640 (see AppendToFile).
LogFailure AppendToLog(const std::string& folder, std::string_view line);

// log.txt in `folder`.
std::string LogPath(const std::string& folder);

}  // namespace guard
