#pragma once
// Config.ini, read once at start.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace settings {

struct Settings {
  std::int32_t MaxConex = 0;
  std::int32_t BanTicks = 0;  // MinBan x 600
  std::int32_t NPermitidos = 0;
  std::int16_t BlockPorts = 0;
  std::vector<std::string> AllowedPorts;  // Puerto1 .. PuertoN, trimmed, in order
  // Cortafuegos: whether the kernel's firewall refuses banned addresses too. On unless the
  // key reads as 0, so that every file written before the key existed keeps it.
  bool Firewall = true;
};

// Reads Config.ini in `programFolder`. Empty when the file is missing; nothing is read then.
std::optional<Settings> LoadSettings(const std::string& programFolder);

}  // namespace settings
