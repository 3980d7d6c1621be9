#pragma once
// Reading a small file of the program's folder whole, and replacing one so that a crash or
// a power cut leaves either the old file or the new one, never a part of either.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct WholeFile {
  std::string bytes;        // the file's bytes, when read
  int error = 0;            // the errno of the open, the fstat or the read (ENOENT: no file), else 0
  bool notRegular = false;  // a FIFO, a device or a folder: not read
  bool tooLarge = false;    // more than the cap: not read
};

// Reads the regular file at `path` whole, through OpenRegularFile (no link followed, no
// FIFO waited on), when it holds at most `cap` bytes; a larger one is refused unread.
WholeFile ReadWholeFile(const char* path, std::size_t cap);

// Replaces `name` in `folder` by a file of `bytes` with `mode`: a temporary file beside it
// (`name` and ".tmp"; one left by an earlier crash is removed), written, synced, renamed
// over `name`, and the folder synced. Returns 0, or the errno of the step that failed
// (the temporary file is then removed and `name` is as it was). Blocks for the disk: not
// for a thread that must not wait.
int ReplaceWholeFile(const std::string& folder, const std::string& name, std::string_view bytes, mode_t mode);

}  // namespace platform
