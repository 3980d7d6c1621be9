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

// log.txt in `folder`.
std::string LogPath(const std::string& folder);

// log.txt in a folder, appended to line by line: a pass's lines go through one open of the
// file, closed when the pass ends (see platform::AppendingFile).
class AttackLog {
 public:
  explicit AttackLog(const std::string& folder) : path_(LogPath(folder)) {}

  // Appends `line`, creating the file with mode 0640. After a failure the next line opens
  // the file again.
  LogFailure Append(std::string_view line) { return file_.Append(path_, line, 0640); }
  // The lines so far are in: the file is closed until the next.
  LogFailure Close() { return file_.Close(); }
  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  platform::AppendingFile file_;
};

}  // namespace guard
