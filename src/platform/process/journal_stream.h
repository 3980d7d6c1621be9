#pragma once
// The journal's priority of a line on standard error. A service's standard error is the
// journal's stream when systemd says so in JOURNAL_STREAM ("device:inode" of that stream);
// the journal then reads a line's priority from a "<N>" at its start (syslog's numbers), and
// shows warnings as warnings. Anywhere else (a terminal, a file) the line stays as it is.
namespace platform {

enum class JournalPriority { Error = 3, Warning = 4, Notice = 5 };

// "<3>", "<4>" or "<5>" while standard error is the journal's stream, "" otherwise; decided
// at the first call, which should come before anything else writes there.
const char* JournalPrefix(JournalPriority priority);

// Whether standard error (descriptor 2) is the stream `journalStream` names, in the form
// JOURNAL_STREAM has; false for no name or a malformed one.
bool IsJournalStream(const char* journalStream);

}  // namespace platform
