#include "fleet/fleet_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "fleet/ban_message.h"
#include "platform/files/regular_file.h"
#include "platform/ip_address.h"
#include "settings/number_text.h"

namespace fleet {
namespace {

// A credentials file is a few hundred bytes; a larger one is no such file.
constexpr std::size_t kMostCredentialBytes = 16 * 1024;
// Debian's whole bundle of trusted CAs is some 200 KiB.
constexpr std::size_t kMostCaBytes = 8 * 1024 * 1024;
constexpr std::string_view kNatsCredsMark = "-----BEGIN NATS USER JWT-----";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string InFolder(const std::string& file, const std::string& folder) {
  return file.front() == '/' ? file : folder + "/" + file;
}

bool IsHostLabelText(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.front() == '0') return false;
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc{} && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

std::int64_t Number(const std::string& text, std::int64_t fallback, std::int64_t most) {
  if (Trim(text).empty()) return fallback;
  const std::int64_t value = settings::ToInt32(settings::LenientNumber(text));
  return std::clamp<std::int64_t>(value, 1, most);
}

struct FileText {
  std::string text;
  std::string fault;  // empty when read
};

// Reads a file the fleet is given, refusing what a careful open refuses: links, FIFOs,
// devices, folders, and a file too large to be what it claims.
FileText ReadGivenFile(const std::string& key, const std::string& path, bool secret) {
  const platform::RegularFile file = platform::OpenRegularFile(path.c_str(), O_RDONLY, 0);
  if (file.fd < 0) {
    if (file.notRegular) return {{}, key + ": " + path + " no es un archivo normal"};
    return {{}, key + ": no se pudo abrir " + path + ": " + std::strerror(file.error)};
  }
  FileText result;
  if (secret && (file.mode & S_IRWXO) != 0) {
    result.fault = key + ": otros usuarios pueden leer " + path + " (chmod o-rwx " + path + ")";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result.fault = Joined({key, ": no se pudo leer ", path, ": ", std::strerror(errno)});
        break;
      }
      if (got == 0) break;
      result.text.append(buffer, static_cast<std::size_t>(got));
      if (result.text.size() > (secret ? kMostCredentialBytes : kMostCaBytes)) {
        result.fault = Joined({key, ": ", path, " es demasiado grande para lo que debe ser"});
        break;
      }
    }
  }
  ::close(file.fd);
  if (!result.fault.empty()) result.text.clear();
  return result;
}

// A user:password file: one line (an end of line after it allowed), neither part empty,
// no blanks or control characters.
bool ReadUserLine(std::string_view text, std::string& user, std::string& password) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7F; });
  if (!plain) return false;
  user = std::string(text.substr(0, colon));
  password = std::string(text.substr(colon + 1));
  return true;
}

}  // namespace

bool IsServerUrl(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("nats://")) {
    rest = url.substr(7);
  } else if (url.starts_with("tls://")) {
    rest = url.substr(6);
  } else {
    return false;
  }
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && (!after.starts_with(':') || !IsPort(after.substr(1)))) return false;
    const std::optional<platform::IpAddress> address = platform::ParseIpAddress(host);
    return address && address->IsV6() && address->IsSingle();
  }
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (!IsPort(port)) return false;
  }
  return IsHostLabelText(host) && host.front() != '-' && host.front() != '.';
}

FleetSettingsCheck CheckFleetSettings(const FleetKeys& keys, std::string_view hostName,
                                      const std::string& programFolder) {
  FleetSettingsCheck check;
  if (Trim(keys.servers).empty()) return check;
  FleetSettings settings;
  std::vector<std::string>& faults = check.faults;

  bool anyTls = false;
  bool anyPlain = false;
  std::string_view list = keys.servers;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry.find('@') != std::string_view::npos) {
      faults.push_back("Flota: " + Quoted(entry) +
                       " lleva usuario o contraseña: quítelos y póngalos en el archivo de FlotaCredenciales");
      continue;
    }
    if (!IsServerUrl(entry)) {
      faults.push_back("Flota: " + Quoted(entry) +
                       " no es un servidor nats://HOST:PUERTO ni tls://HOST:PUERTO");
      continue;
    }
    (entry.starts_with("tls://") ? anyTls : anyPlain) = true;
    settings.servers.emplace_back(entry);
  }
  if (anyTls && anyPlain) {
    faults.emplace_back(
        "Flota: mezcla servidores nats:// y tls://: escríbalos todos con tls:// para cifrar, o todos con "
        "nats://");
  }
  settings.tls = anyTls && !anyPlain;

  const std::string_view name = Trim(keys.name).empty() ? hostName : Trim(keys.name);
  if (!IsHostName(name)) {
    faults.push_back("FlotaNombre: " + Quoted(name) +
                     " no sirve de nombre en la flota: hasta 64 letras, cifras, '.', '-' o '_'");
  }
  settings.name = std::string(name);

  const std::string credentials(Trim(keys.credentials));
  if (!credentials.empty()) {
    settings.credentialsPath = InFolder(credentials, programFolder);
    const FileText file = ReadGivenFile("FlotaCredenciales", settings.credentialsPath, true);
    if (!file.fault.empty()) {
      faults.push_back(file.fault);
    } else if (file.text.find(kNatsCredsMark) != std::string::npos) {
      settings.credentialsAreNatsFile = true;
    } else if (!ReadUserLine(file.text, settings.user, settings.password)) {
      faults.push_back("FlotaCredenciales: " + settings.credentialsPath +
                       " no es un archivo de credenciales de NATS (.creds) ni una línea usuario:contraseña");
    }
  }

  const std::string ca(Trim(keys.ca));
  if (!ca.empty() && !settings.tls) {
    faults.emplace_back(
        "FlotaCA: solo verifica servidores tls://: escriba los de Flota con tls:// o quite FlotaCA");
  } else if (settings.tls) {
    settings.caPath = ca.empty() ? std::string(kSystemCaFile) : InFolder(ca, programFolder);
    const FileText file = ReadGivenFile("FlotaCA", settings.caPath, false);
    if (!file.fault.empty()) {
      faults.push_back(file.fault);
    } else if (file.text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      faults.push_back("FlotaCA: " + settings.caPath + " no tiene ningún certificado PEM");
    }
  }

  settings.mostHeld = Number(keys.mostHeld, kDefaultMostHeld, kMostHeldLimit);
  settings.perSecond = Number(keys.perSecond, kDefaultPerSecond, kPerSecondLimit);

  if (settings.servers.empty() && faults.empty()) {
    faults.emplace_back("Flota: no nombra ningún servidor: escriba nats://HOST:PUERTO, separados por comas");
  }
  if (faults.empty()) check.settings = std::move(settings);
  return check;
}

}  // namespace fleet
