#pragma once
// The command line. No option changes what the guard does (its settings are Config.ini's):
// the program only answers --help and --version, and refuses anything else before it starts.
#include <optional>

namespace ui {

// With no arguments, nullopt: the guard starts. Otherwise answers and gives the exit status:
// `--help` prints the usage on standard output (0), `--version` the version (0); anything
// else (another word, a second argument) prints an error and the usage on standard error (2).
std::optional<int> AnswerCommandLine(int argc, const char* const* argv);

// The program's version, as --version says it.
const char* ProgramVersion();

}  // namespace ui
