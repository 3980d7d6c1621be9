#include "platform/http/listen_address.h"

#include <netinet/in.h>

#include <cstring>

#include "platform/ip_address.h"

namespace platform {
namespace {

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text[0] == '0') return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint16_t> port = ParsePort(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (host.find('/') != std::string_view::npos) return std::nullopt;
  const std::optional<IpAddress> ip = ParseIpAddress(host);
  // IPv6 only in brackets, where its colons cannot be taken for the port's.
  if (!ip || ip->IsV6() != bracketed) return std::nullopt;

  ListenAddress address;
  address.text = std::string(text);
  if (ip->IsV6()) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(*port);
    std::memcpy(&v6.sin6_addr, ip->Bytes().data(), 16);
    std::memcpy(&address.socket, &v6, sizeof v6);
    address.length = sizeof v6;
  } else {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(*port);
    v4.sin_addr.s_addr = ip->V4();
    std::memcpy(&address.socket, &v4, sizeof v4);
    address.length = sizeof v4;
  }
  return address;
}

}  // namespace platform
