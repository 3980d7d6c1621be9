#include "control/control_request.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace control {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::pair<Command, std::string_view>, 9> kNames = {{
    {Command::Status, "status"},
    {Command::Bans, "bans"},
    {Command::Ban, "ban"},
    {Command::Unban, "unban"},
    {Command::Pause, "pause"},
    {Command::Resume, "resume"},
    {Command::Reload, "reload"},
    {Command::Connections, "connections"},
    {Command::Metrics, "metrics"},
}};

}  // namespace

std::string_view CommandName(Command command) {
  for (const auto& [known, name] : kNames) {
    if (known == command) return name;
  }
  return {};
}

std::optional<Command> CommandNamed(std::string_view name) {
  for (const auto& [known, knownName] : kNames) {
    if (knownName == name) return known;
  }
  return std::nullopt;
}

bool TakesAddress(Command command) { return command == Command::Ban || command == Command::Unban; }

std::variant<Request, std::string> ParseRequest(std::string_view line) {
  // Without exceptions: a malformed line is a value, not a throw through the server.
  const Json parsed = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::string("the request is not JSON");
  if (!parsed.is_object()) return std::string("the request is not a JSON object");
  const auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) return std::string("the request names no command");
  const std::optional<Command> known = CommandNamed(command->get_ref<const std::string&>());
  if (!known) return std::string("unknown command");
  Request request;
  request.command = *known;
  for (const auto& [key, value] : parsed.items()) {
    if (key == "command") continue;
    if (key == "address" && TakesAddress(*known)) {
      if (!value.is_string()) return std::string("the address is not a string");
      request.address = value.get<std::string>();
      if (request.address.size() > kMaxAddressBytes) return std::string("the address is too long");
      continue;
    }
    if (key == "fleet" && *known == Command::Unban) {
      if (!value.is_boolean()) return std::string("fleet is not true or false");
      request.everywhere = value.get<bool>();
      continue;
    }
    if (key == "top" && *known == Command::Connections) {
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 ||
          value.get<std::uint64_t>() > kMaxTop) {
        return std::string("top is not a whole number from 1 to 1000000");
      }
      request.top = value.get<std::uint32_t>();
      continue;
    }
    return "unexpected field \"" + key + "\"";
  }
  if (TakesAddress(*known) && parsed.find("address") == parsed.end())
    return std::string("the request names no address");
  return request;
}

std::string RequestLine(const Request& request) {
  Json line = {{"command", CommandName(request.command)}};
  if (TakesAddress(request.command)) line["address"] = request.address;
  if (request.top) line["top"] = *request.top;
  if (request.everywhere) line["fleet"] = true;
  // Replaced, not refused: text typed on a command line need not be UTF-8.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace control
