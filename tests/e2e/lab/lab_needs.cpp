#include "lab/lab_needs.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace e2e {
namespace {

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty() && ::access((std::string(folder) + "/" + tool).c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> Lacking(const LabNeeds& needs) {
  if (::geteuid() != 0) return "network namespaces, cuts and firewall tables need root";
  for (const std::string& file : needs.files)
    if (!std::filesystem::exists(file)) return "not built: " + file;
  for (const std::string& tool : needs.tools)
    if (!OnPath(tool)) return tool + " is not installed (scripts/install-deps.sh installs it)";
  return std::nullopt;
}

}  // namespace e2e
