#include "ui/command_line.h"

#include <cstdio>
#include <cstring>

#include "control/command_client.h"
#include "platform/process/program_folder.h"

namespace ui {
namespace {

constexpr const char* kUsage =
    "Usage: velmora [--help | --version]\n"
    "       velmora [--folder DIR] [--json] COMMAND [ADDRESS]\n"
    "\n"
    "Guards this host's servers against connection floods from single IPv4 addresses: an\n"
    "address that reaches MaxConex connections to one local port is cut and banned. The\n"
    "settings are Config.ini beside the program; each ban is one line in log.txt there and\n"
    "one on standard error. Without a display it runs headless; SIGTERM, SIGINT and SIGHUP\n"
    "end it.\n"
    "\n"
    "  --help     show this help and end\n"
    "  --version  show the version and end\n"
    "\n";

}  // namespace

const char* ProgramVersion() { return VELMORA_VERSION; }

std::optional<int> AnswerCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return std::nullopt;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    std::fputs(control::kCommandsUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("velmora " VELMORA_VERSION "\n", stdout);
    return 0;
  }
  if (const std::optional<int> ran = control::RunCommandLine(argc, argv, platform::ProgramFolder()))
    return *ran;
  // The first argument that is not a lone --help or --version.
  const bool firstUnderstood = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0;
  std::fprintf(stderr, "velmora: unexpected argument '%s'\n\n%s", argv[firstUnderstood ? 2 : 1], kUsage);
  return 2;
}

}  // namespace ui
