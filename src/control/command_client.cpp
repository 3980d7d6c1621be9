#include "control/command_client.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "control/control_request.h"
#include "platform/control/control_client.h"
#include "platform/control/control_path.h"

namespace control {

const char* const kCommandsUsage =
    "Commands to the guard running from this installation (or from --folder DIR):\n"
    "  status                 running or paused, since when, the settings in force, rows\n"
    "                         counted, bans, the firewall and the change watch\n"
    "  bans                   each ban: how it was made, when, and the time left\n"
    "  ban ADDRESS            ban an address by hand\n"
    "  unban ADDRESS          lift a ban\n"
    "  unban --flota ADDRESS  lift it on every host of the fleet (see Fleet in the README)\n"
    "  pause                  stop the guard's clock: no cuts, bans or expiries\n"
    "  resume                 start it again\n"
    "  reload                 read Config.ini again and apply it, bans and counts kept\n"
    "  connections [--top N]  the tally: connections by remote address and local port\n"
    "  metrics                the guard's metrics in Prometheus' text format\n"
    "  --json                 print the guard's reply as JSON\n"
    "  --folder DIR           the installation in DIR rather than this program's\n"
    "Exit status: 0 done, 1 refused, 2 bad usage, 3 no guard running.\n";

namespace {

using Json = nlohmann::json;

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kBadUsage = 2;
constexpr int kNoGuard = 3;
constexpr std::chrono::seconds kAnswerTime{10};
constexpr std::size_t kMaxReply = 64U << 20U;

struct Invocation {
  Request request;
  bool json = false;
  std::string folder;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "velmora: %s\nTry 'velmora --help'.\n", problem.c_str());
  return kBadUsage;
}

// The command's arguments, or the exit status of a usage error.
std::variant<Invocation, int> ReadArguments(int argc, const char* const* argv, const std::string& ownFolder) {
  Invocation invocation;
  invocation.folder = ownFolder;
  std::optional<Command> command;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--json") {
      invocation.json = true;
    } else if (word == "--flota") {
      invocation.request.everywhere = true;
    } else if (word == "--folder" || word == "--top") {
      if (i + 1 == argc) return Usage(std::string(word) + " needs a value");
      const std::string value = argv[++i];
      if (word == "--folder") {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::canonical(value, error);
        if (error || !std::filesystem::is_directory(folder)) return Usage("no such folder: " + value);
        invocation.folder = folder.string();
        continue;
      }
      char* end = nullptr;
      errno = 0;
      const unsigned long top = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || top == 0 || top > kMaxTop) {
        return Usage("--top takes a whole number from 1 to 1000000, not '" + value + "'");
      }
      invocation.request.top = static_cast<std::uint32_t>(top);
    } else if (!command && !word.starts_with("--")) {
      command = CommandNamed(word);
      if (!command) return Usage("unknown command '" + std::string(word) + "'");
    } else if (command && !word.starts_with("--")) {
      operands.emplace_back(word);
    } else {
      return Usage("unexpected argument '" + std::string(word) + "'");
    }
  }
  if (!command) return Usage("no command");
  invocation.request.command = *command;
  const std::string name(CommandName(*command));
  if (TakesAddress(*command)) {
    if (operands.size() != 1) return Usage(name + " takes one address");
    invocation.request.address = operands[0];
    if (invocation.request.address.size() > kMaxAddressBytes) return Usage("the address is too long");
  } else if (!operands.empty()) {
    return Usage(name + " takes no argument '" + operands[0] + "'");
  }
  if (invocation.request.top && *command != Command::Connections)
    return Usage("--top goes with connections only");
  if (invocation.request.everywhere && *command != Command::Unban)
    return Usage("--flota goes with unban only");
  return invocation;
}

std::string Text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::string LocalTime(std::int64_t since) {
  const std::time_t at = static_cast<std::time_t>(since);
  std::tm local{};
  char text[32];
  if (localtime_r(&at, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return std::to_string(since);
  return text;
}

std::string Duration(std::int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string Joined(const Json& list) {
  std::string joined;
  for (const Json& item : list) joined += (joined.empty() ? "" : " ") + Text(item);
  return joined.empty() ? "none" : joined;
}

void PrintStatus(const Json& status) {
  const std::int64_t since = status.value("since", std::int64_t{0});
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::printf("%s since %s (%s)\n", Text(status["state"]).c_str(), LocalTime(since).c_str(),
              Duration(now > since ? now - since : 0).c_str());
  std::printf("velmora %s in %s\n", Text(status["version"]).c_str(), Text(status["folder"]).c_str());
  const Json& settings = status["settings"];
  const std::int64_t banTicks = settings.value("ban_ticks", std::int64_t{0});
  const std::string expiry = banTicks > 0 ? "the oldest ban lifted every " + Duration((banTicks + 99) / 100)
                                          : "no ban lifted by the clock";
  std::printf("settings: MaxConex %s, %s, ports %s (%s), IpsIgnoradas %s\n",
              Text(settings["MaxConex"]).c_str(), expiry.c_str(), Joined(settings["ports"]).c_str(),
              settings.value("Bloquearpuertos", 0) == 1 ? "others cut" : "others allowed",
              Joined(settings["IpsIgnoradas"]).c_str());
  std::printf("rows counted: %s\nbans: %s\n", Text(status["rows"]).c_str(), Text(status["bans"]).c_str());
  for (const char* part : {"firewall", "change_watch"}) {
    const Json& it = status[part];
    const std::string detail = Text(it["detail"]);
    const std::string partSince = it.contains("since") && it["since"].is_number()
                                      ? ", since " + LocalTime(it["since"].get<std::int64_t>())
                                      : "";
    std::printf("%s: %s%s%s%s\n", std::strcmp(part, "firewall") == 0 ? "firewall" : "change watch",
                it.value("in_use", false) ? "in use" : "not in use", detail.empty() ? "" : ", ",
                detail.c_str(), partSince.c_str());
  }
  const Json& fleet = status["fleet"];
  if (!fleet.is_object()) {
    std::printf("fleet: none (no Flota)\n");
    return;
  }
  const std::string link = fleet.value("connected", false) ? "connected to " + Text(fleet["server"])
                                                           : "alone, " + Text(fleet["fault"]);
  std::printf(
      "fleet: %s; %s bans from the fleet held, %s messages dropped as malformed, %s bans over the cap, "
      "%s of this host's bans not yet published\n",
      link.c_str(), Text(fleet["held"]).c_str(), Text(fleet["malformed"]).c_str(),
      Text(fleet["dropped"]).c_str(), Text(fleet["unpublished"]).c_str());
}

void PrintBans(const Json& reply) {
  const Json& bans = reply["bans"];
  if (bans.empty()) {
    std::printf("no bans\n");
    return;
  }
  const bool paused = reply.value("paused", false);
  for (const Json& ban : bans) {
    const std::string since = ban["since"].is_number() ? LocalTime(ban["since"].get<std::int64_t>()) : "?";
    std::string left = "never lifted by the clock";
    if (ban["left_ms"].is_number()) {
      left = "lifted in " + Duration((ban["left_ms"].get<std::int64_t>() + 999) / 1000);
      if (paused) left += " of running (paused)";
    }
    std::printf("%-39s  %-9s  since %s  %s\n", Text(ban["entry"]).c_str(), Text(ban["how"]).c_str(),
                since.c_str(), left.c_str());
  }
}

void PrintConnections(const Json& rows) {
  std::printf("%-39s  %5s  %s\n", "remote address", "port", "connections");
  for (const Json& row : rows) {
    std::printf("%-39s  %5s  %s\n", Text(row["address"]).c_str(), Text(row["port"]).c_str(),
                Text(row["count"]).c_str());
  }
}

void PrintDone(const Invocation& invocation) {
  switch (invocation.request.command) {
    case Command::Ban: std::printf("banned %s\n", invocation.request.address.c_str()); break;
    case Command::Unban:
      std::printf("unbanned %s%s\n", invocation.request.address.c_str(),
                  invocation.request.everywhere ? " on every host of the fleet" : "");
      break;
    case Command::Pause: std::printf("paused\n"); break;
    case Command::Resume: std::printf("resumed\n"); break;
    case Command::Reload: std::printf("Config.ini read again and applied\n"); break;
    default: break;
  }
}

std::string UserName(uid_t uid) {
  if (const passwd* user = ::getpwuid(uid)) return user->pw_name;
  return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  if (const group* found = ::getgrgid(gid)) return found->gr_name;
  return "gid " + std::to_string(gid);
}

int Refusal(const Json& reply) {
  std::string why = Text(reply["refusal"]);
  if (reply.contains("guard_uid") && reply.contains("group")) {
    why = "only root, " + UserName(reply["guard_uid"].get<uid_t>()) + " and the members of group " +
          GroupName(reply["group"].get<gid_t>()) + " may use this guard's control socket";
  }
  std::fprintf(stderr, "velmora: refused: %s\n", why.c_str());
  return kRefused;
}

int Show(const Invocation& invocation, const std::string& line) {
  const Json reply = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded() || !reply.is_object()) {
    std::fprintf(stderr, "velmora: the guard's reply is not JSON\n");
    return kRefused;
  }
  const bool ok = reply.value("ok", false);
  if (invocation.json) std::printf("%s\n", line.c_str());
  if (ok) {
    if (!invocation.json) {
      switch (invocation.request.command) {
        case Command::Status: PrintStatus(reply["status"]); break;
        case Command::Bans: PrintBans(reply); break;
        case Command::Connections: PrintConnections(reply["connections"]); break;
        case Command::Metrics: std::fputs(Text(reply["metrics"]).c_str(), stdout); break;
        default:
          PrintDone(invocation);
          // Done, and what the guard found worth saying (a reload's warnings).
          for (const Json& note : reply.value("notes", Json::array())) {
            std::fprintf(stderr, "velmora: %s\n", Text(note).c_str());
          }
          break;
      }
    }
    return kDone;
  }
  if (reply.contains("error")) {
    std::fprintf(stderr, "velmora: the guard did not understand the request: %s\n",
                 Text(reply["error"]).c_str());
    return kBadUsage;
  }
  return Refusal(reply);
}

}  // namespace

std::optional<int> RunCommandLine(int argc, const char* const* argv, const std::string& ownFolder) {
  if (argc <= 1) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--help" || first == "--version") return std::nullopt;
  // Arguments that name neither a command nor one of its options are the program's own
  // usage error, told with its usage.
  bool ours = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    ours =
        ours || word == "--json" || word == "--folder" || word == "--top" || CommandNamed(word).has_value();
  }
  if (!ours) return std::nullopt;
  const std::variant<Invocation, int> read = ReadArguments(argc, argv, ownFolder);
  if (const int* status = std::get_if<int>(&read)) return *status;
  const Invocation& invocation = std::get<Invocation>(read);
  const std::string request = RequestLine(invocation.request);
  std::string tried;
  // Where systemd runs the guard this command's environment says (ExecReload), else where
  // the shipped unit runs it, else the folder's own.
  const std::vector<std::string> paths = platform::ControlSocketPaths(
      invocation.folder, {platform::ServiceRuntimeFolder(), platform::kServiceRuntimeFolder});
  for (const std::string& path : paths) {
    const platform::ControlExchange exchange = platform::ExchangeLine(path, request, kAnswerTime, kMaxReply);
    if (exchange.error == 0) return Show(invocation, exchange.reply);
    if (exchange.error == EACCES) {
      std::fprintf(stderr,
                   "velmora: refused: this user may not open %s (%s); only root, the guard's user and the "
                   "members of the installation's group may\n",
                   path.c_str(), std::strerror(exchange.error));
      return kRefused;
    }
    tried += "\n  " + path + ": " + std::strerror(exchange.error);
    // Past a place with no socket, or a socket nobody listens at, the next is tried; a
    // guard that is there but does not answer is the answer.
    if (exchange.error != ENOENT && exchange.error != ECONNREFUSED) break;
  }
  std::fprintf(stderr, "velmora: no guard of %s answers; tried:%s\n", invocation.folder.c_str(),
               tried.c_str());
  return kNoGuard;
}

}  // namespace control
