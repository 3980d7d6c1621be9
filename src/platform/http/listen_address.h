#pragma once
// An address and port to listen on, as an operator writes it: "127.0.0.1:9464" or
// "[::1]:9464".
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct ListenAddress {
  sockaddr_storage socket{};
  socklen_t length = 0;
  std::string text;  // as it was given

  int family() const { return socket.ss_family; }
};

// `text` read strictly: a dotted quad or a bracketed IPv6 address, a colon and a port of 1
// to 65535 in plain decimal; nothing around them. Anything else: nothing.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace platform
