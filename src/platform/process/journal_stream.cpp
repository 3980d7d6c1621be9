#include "platform/process/journal_stream.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace platform {

bool IsJournalStream(const char* journalStream) {
  if (journalStream == nullptr) return false;
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  int end = 0;
  if (std::sscanf(journalStream, "%" SCNuMAX ":%" SCNuMAX "%n", &device, &inode, &end) != 2 ||
      journalStream[end] != '\0') {
    return false;
  }
  // A standard error redirected elsewhere since systemd started the process (a shell of
  // the unit's that sends it to a file) is no longer the journal's.
  struct stat err {};
  return ::fstat(2, &err) == 0 && static_cast<std::uintmax_t>(err.st_dev) == device &&
         static_cast<std::uintmax_t>(err.st_ino) == inode;
}

const char* JournalPrefix(JournalPriority priority) {
  static const bool journal = IsJournalStream(std::getenv("JOURNAL_STREAM"));
  if (!journal) return "";
  switch (priority) {
    case JournalPriority::Error: return "<3>";
    case JournalPriority::Warning: return "<4>";
    case JournalPriority::Notice: return "<5>";
  }
  return "";
}

}  // namespace platform
