#pragma once
// A request to the running guard, as one line of JSON on its control socket:
//   {"command":"ban","address":"203.0.113.9"}   {"command":"connections","top":10}
// Whoever can reach the socket may send any bytes, so the parse is strict: an object, a
// known command, the fields that command takes and no others, each of its type and size.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace control {

enum class Command { Status, Bans, Ban, Unban, Pause, Resume, Reload, Connections, Metrics };

struct Request {
  Command command = Command::Status;
  std::string address;               // ban and unban: the text to ban or unban, as typed
  std::optional<std::uint32_t> top;  // connections: the N largest counts only
  // unban: on every host of the fleet, not this one alone ("fleet": true).
  bool everywhere = false;

  bool operator==(const Request&) const = default;
};

// The longest text `address` may hold: more than any address or range needs.
inline constexpr std::size_t kMaxAddressBytes = 255;
// The largest `top`.
inline constexpr std::uint32_t kMaxTop = 1000000;

// The command's name on the command line and in a request ("status", "ban", ...).
std::string_view CommandName(Command command);
std::optional<Command> CommandNamed(std::string_view name);
// Whether the command takes an address.
bool TakesAddress(Command command);

// The request a line holds, or why it holds none (a text for the reply).
std::variant<Request, std::string> ParseRequest(std::string_view line);

// The line that ParseRequest reads back as `request` (without its newline).
std::string RequestLine(const Request& request);

}  // namespace control
