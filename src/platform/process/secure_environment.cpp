#include "platform/process/secure_environment.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kLongestValue = 4096;

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool AllOf(std::string_view text, std::string_view alsoAllowed) {
  for (char c : text) {
    if (!IsAlnum(c) && alsoAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool IsNumber(std::string_view text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsAbsolutePath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() >= kLongestValue) return false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// ":0", ":0.1", "host:10", "host.example:3.0".
bool IsDisplay(std::string_view value) {
  const std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = value.substr(0, colon);
  if (host.size() > 255 || !AllOf(host, ".-_")) return false;
  const std::string_view number = value.substr(colon + 1);
  const std::size_t dot = number.find('.');
  if (dot == std::string_view::npos) return IsNumber(number);
  return IsNumber(number.substr(0, dot)) && IsNumber(number.substr(dot + 1));
}

bool IsSocketName(std::string_view value) {
  return !value.empty() && value.size() <= 255 && value != "." && value != ".." && AllOf(value, ".-_");
}

// The transports that connect to a socket; every other one (unixexec:, autolaunch:, tcp:,
// a list of several) is refused: unixexec: starts a program of the caller's choice.
bool IsBusAddress(std::string_view value) {
  constexpr std::string_view kGuid = ",guid=";
  if (const std::size_t guid = value.find(kGuid); guid != std::string_view::npos) {
    const std::string_view digits = value.substr(guid + kGuid.size());
    if (digits.size() != 32 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
      return false;
    value = value.substr(0, guid);
  }
  for (const std::string_view prefix : {std::string_view("unix:path="), std::string_view("unix:abstract=")}) {
    if (!value.starts_with(prefix)) continue;
    const std::string_view where = value.substr(prefix.size());
    return AllOf(where, "/._-") && (prefix == "unix:abstract=" ? !where.empty() : IsAbsolutePath(where));
  }
  return false;
}

bool IsLocaleName(std::string_view value) {
  return !value.empty() && value.size() <= 64 && value.front() != '.' && AllOf(value, "_.-@");
}

bool IsFolderList(std::string_view value) {
  if (value.size() >= kLongestValue) return false;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(':', start);
    if (end == std::string_view::npos) end = value.size();
    if (!IsAbsolutePath(value.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

constexpr std::array<std::string_view, 12> kLocaleCategories = {
    "LC_CTYPE", "LC_NUMERIC", "LC_TIME",    "LC_COLLATE",   "LC_MONETARY",    "LC_MESSAGES",
    "LC_PAPER", "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

bool IsLocaleVariable(std::string_view name) {
  if (name == "LANG" || name == "LC_ALL") return true;
  for (const std::string_view category : kLocaleCategories) {
    if (name == category) return true;
  }
  return false;
}

}  // namespace

bool KeptInSecureMode(std::string_view name, std::string_view value) {
  if (name == "DISPLAY") return IsDisplay(value);
  if (name == "WAYLAND_DISPLAY") return IsSocketName(value) || IsAbsolutePath(value);
  if (name == "XAUTHORITY" || name == "XDG_RUNTIME_DIR") return IsAbsolutePath(value);
  if (name == "DBUS_SESSION_BUS_ADDRESS") return IsBusAddress(value);
  if (name == "PATH") return IsFolderList(value);
  if (IsLocaleVariable(name)) return IsLocaleName(value);
  return false;
}

void ScrubEnvironmentFor(unsigned long atSecure) {
  if (atSecure == 0) return;
  // Each name as getenv sees it: its first entry. Entries without '=' are nobody's.
  std::vector<std::pair<std::string, std::string>> kept;
  std::set<std::string, std::less<>> seen;
  std::string home;
  bool xauthority = false;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals);
    const std::string_view value = text.substr(equals + 1);
    if (!seen.emplace(name).second) continue;
    if (name == "HOME") home = value;
    if (!KeptInSecureMode(name, value)) continue;
    xauthority = xauthority || name == "XAUTHORITY";
    kept.emplace_back(name, value);
  }
  // HOME goes (Qt, fontconfig and the rest would read the caller's files under it), but
  // without XAUTHORITY the X library finds the display's cookie through it.
  if (!xauthority && IsAbsolutePath(home)) kept.emplace_back("XAUTHORITY", home + "/.Xauthority");
  ::clearenv();
  for (const auto& [name, value] : kept) ::setenv(name.c_str(), value.c_str(), 1);
}

void ScrubEnvironmentIfPrivileged() { ScrubEnvironmentFor(::getauxval(AT_SECURE)); }

}  // namespace platform
