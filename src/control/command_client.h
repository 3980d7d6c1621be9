#pragma once
// The command line's commands to a running guard:
//   velmora [--folder DIR] [--json] status|bans|ban ADDR|unban ADDR|pause|resume|reload|
//           connections [--top N]|metrics
// Each sends one request to the control socket of the installation in DIR (the program's
// own folder by default) and prints the reply: as text for a person, or with --json the
// guard's JSON line itself. Exit status: 0 done, 1 refused (the reason on standard error),
// 2 bad usage, 3 no guard answers (naming each socket tried).
#include <optional>
#include <string>

namespace control {

// The usage lines of the commands, for the program's --help.
extern const char* const kCommandsUsage;

// nullopt when argv names no command (the guard's own start, --help, --version: not ours);
// otherwise runs it and gives the exit status. `ownFolder` is the program's folder.
std::optional<int> RunCommandLine(int argc, const char* const* argv, const std::string& ownFolder);

}  // namespace control
