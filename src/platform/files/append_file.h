#pragma once
// Appending a line to a file of the program's folder, a folder others may write to: the
// open follows no symbolic link and waits on nothing (a FIFO, a device), and only a regular
// file is written to.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// Why the text did not reach the file: the step that failed and its errno (0 for NotAFile).
struct AppendFailure {
  enum class Step { None, Open, NotAFile, Write, Close };
  Step step = Step::None;
  int error = 0;
  explicit operator bool() const { return step != Step::None; }
};

// A file appended to line after line (the bans of one pass) with one open: kept open from
// the first Append until Close. A failed append closes it, so the next one opens again.
class AppendingFile {
 public:
  AppendingFile() = default;
  ~AppendingFile() { Close(); }
  AppendingFile(const AppendingFile&) = delete;
  AppendingFile& operator=(const AppendingFile&) = delete;

  // Writes `text` whole to `path`, opening it for appending first unless it is open (the
  // caller keeps to one path until Close), creating it with `createMode` when it is missing.
  AppendFailure Append(const std::string& path, std::string_view text, mode_t createMode);
  // Closes the file, if it is open.
  AppendFailure Close();

 private:
  int fd_ = -1;
};

// Opens `path` for appending, creating it with `createMode` when it is missing, writes `text`
// whole and closes it.
AppendFailure AppendToFile(const std::string& path, std::string_view text, mode_t createMode);

}  // namespace platform
