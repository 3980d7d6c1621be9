#pragma once
// The signals that ask a program to end (SIGTERM from a service manager or kill, SIGINT
// from Ctrl+C, SIGHUP from a closed terminal), turned into bytes on a pipe that the event
// loop reads: the handler only writes, the work is done outside it.
namespace platform {

// Installs the handlers and returns the pipe's non-blocking read end: each of the signals
// that arrives from now on writes one byte there (its number). Returns -1, with errno
// set, when the pipe or a handler cannot be made; the signals then keep their defaults.
// Call once, before other threads start.
int WatchEndSignals();

// Reads what is waiting on `fd` without blocking: the last signal number read, or 0 when
// none was there.
int TakeEndSignal(int fd);

}  // namespace platform
