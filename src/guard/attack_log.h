#pragma once
// The attack log: one line per new ban, appended to log.txt in the program's folder.
#include <ctime>
#include <string>
#include <string_view>

#include "guard/connection_snapshot.h"

namespace guard {

// The date as MM-DD-YYYY and the time as HH:MM:SS.
struct LogStamp {
  std::string date;
  std::string time;
};
LogStamp StampOf(const std::tm& localTime);

// The remote address, MM-DD-YYYY, HH:MM:SS, the local port and the remote port of `slot`,
// two spaces apart, ended by CR LF.
std::string AttackLogLine(const ModGetStack::ConnectionSlot& slot, const std::tm& localTime);

// Why a line did not reach the log: the step that failed and its errno (0 for NotAFile).
struct LogFailure {
  enum class Step { None, Open, NotAFile, Write, Close };
  Step step = Step::None;
  int error = 0;
  explicit operator bool() const { return step != Step::None; }
};

// Opens log.txt in `folder` for appending, creating it with mode 0640, writes `line` and
// closes it. Others may write to that folder, so the open follows no symbolic link and
// waits on nothing (a FIFO, a device), and only a regular file is written to.
LogFailure AppendToLog(const std::string& folder, std::string_view line);

// log.txt in `folder`.
std::string LogPath(const std::string& folder);

}  // namespace guard
