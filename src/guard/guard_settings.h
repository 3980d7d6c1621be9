#pragma once
// The settings the guard runs on, made from Config.ini's values once: IpsIgnoradas parsed,
// its left-out entries kept for whoever tells of them.
#include <cstdint>
#include <string>
#include <vector>

#include "guard/ignore_list.h"
#include "settings/settings.h"

namespace guard {

struct GuardSettings {
  std::int32_t maxConex = 0;
  std::int32_t banTicks = 0;
  std::int32_t nPermitidos = 0;
  std::int16_t blockPorts = 0;
  std::vector<std::string> allowedPorts;
  IgnoreList ignored;
  // IPv6 connections counted (IPv6), by prefixes of this length (PrefijoIPv6). Off but
  // where the settings say so (Config.ini's default is on): settings made in code guard
  // IPv4 alone, as the guard did before.
  bool ipv6 = false;
  std::int32_t ipv6Prefix = settings::kDefaultIpv6Prefix;
};

GuardSettings PrepareSettings(const settings::Settings& loaded);

}  // namespace guard
