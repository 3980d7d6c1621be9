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

// Opens `path` for appending, creating it with `createMode` when it is missing, writes `text`
// whole and closes it.
AppendFailure AppendToFile(const std::string& path, std::string_view text, mode_t createMode);

}  // namespace platform
