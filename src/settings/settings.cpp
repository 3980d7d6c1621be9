#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/files/profile_reader.h"
#include "settings/module1.h"
#include "settings/number_text.h"

namespace settings {
namespace {

constexpr const char* kSection = "Configuracion";

// The window walks its list with a 16-bit index, so more ports than this could never be
// looked at.
constexpr std::int32_t kMostPorts = 32767;

std::string TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

double ReadNumber(const std::string& path, const char* key) {
  return LenientNumber(Module1::ReadIni(path, kSection, key));
}

// A list of addresses outgrows ReadIni's 254 characters at about fifteen entries, and a cut
// one would end in the middle of an address: read it whole.
std::string ReadWhole(const std::string& path, const char* key) {
  return platform::ProfileValue(kSection, key, path.c_str()).value_or("");
}

// An optional sign, then decimal digits with at most one '.' among them.
bool IsPlainDecimal(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  bool digit = false;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

LoadResult LoadSettings(const std::string& programFolder) {
  LoadResult result;
  result.path = programFolder + "/Config.ini";
  const std::string& path = result.path;
  if (!Module1::FileExists(path)) {
    // A folder on the way that this process may not enter hides the file from the search
    // (root that gave up its capabilities, in a home folder only its user may enter): that
    // is said as such, not as a file that is not there.
    std::error_code error;
    if (std::filesystem::status(path, error).type() == std::filesystem::file_type::none &&
        error == std::errc::permission_denied) {
      result.outcome = LoadOutcome::Unreadable;
      result.error = EACCES;
    }
    return result;
  }
  // A file that cannot be read would read as empty, and MaxConex 0 bans every address at
  // its second connection.
  if (const int error = platform::ProfileFileError(path.c_str()); error != 0) {
    result.outcome = error == EFBIG ? LoadOutcome::TooLarge : LoadOutcome::Unreadable;
    result.error = error;
    return result;
  }

  result.outcome = LoadOutcome::Loaded;
  Settings& loaded = result.settings;
  loaded.MaxConex = ToInt32(ReadNumber(path, "MaxConex"));
  loaded.BanTicks = ToInt32(ReadNumber(path, "MinBan") * 600.0);
  loaded.NPermitidos = ToInt32(ReadNumber(path, "NPermitidos"));
  loaded.BlockPorts = ToInt16(ReadNumber(path, "Bloquearpuertos"));
  const std::int32_t ports = std::min(loaded.NPermitidos, kMostPorts);
  for (std::int32_t i = 1; i <= ports; ++i) {
    const std::string key = "Puerto" + std::to_string(i);
    loaded.AllowedPorts.push_back(TrimSpaces(Module1::ReadIni(path, kSection, key)));
  }
  const std::string firewall = TrimSpaces(Module1::ReadIni(path, kSection, "Cortafuegos"));
  if (IsPlainDecimal(firewall)) {
    loaded.Firewall = LenientNumber(firewall) != 0.0;
  } else {
    loaded.FirewallNotANumber = firewall;
  }
  const std::string ipv6 = TrimSpaces(Module1::ReadIni(path, kSection, "IPv6"));
  loaded.Ipv6 = !IsPlainDecimal(ipv6) || LenientNumber(ipv6) != 0.0;
  if (platform::ProfileKeyExists(kSection, "PrefijoIPv6", path.c_str())) {
    const std::int32_t prefix = ToInt32(ReadNumber(path, "PrefijoIPv6"));
    loaded.Ipv6Prefix = std::clamp(prefix, kShortestIpv6Prefix, kLongestIpv6Prefix);
    loaded.Ipv6PrefixClamped = loaded.Ipv6Prefix != prefix;
    loaded.Ipv6PrefixWritten = prefix;
  }
  loaded.MaxConexGiven = platform::ProfileKeyExists(kSection, "MaxConex", path.c_str());
  loaded.IgnoredAddresses = ReadWhole(path, "IpsIgnoradas");
  loaded.RememberBans = ToInt32(ReadNumber(path, "RecordarBaneos")) == 1;
  loaded.MetricsAddress = TrimSpaces(Module1::ReadIni(path, kSection, "Metricas"));
  loaded.FleetServers = ReadWhole(path, "Flota");
  loaded.FleetName = ReadWhole(path, "FlotaNombre");
  loaded.FleetCredentials = ReadWhole(path, "FlotaCredenciales");
  loaded.FleetCa = ReadWhole(path, "FlotaCA");
  loaded.FleetMostBans = ReadWhole(path, "FlotaMaxBaneos");
  loaded.FleetBansPerSecond = ReadWhole(path, "FlotaBaneosPorSegundo");
  return result;
}

}  // namespace settings
