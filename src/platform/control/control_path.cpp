#include "platform/control/control_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

// FNV-1a over 64 bits: the same folder gives the same name for the guard and for every
// command, on every start. A guard whose name another installation's live guard holds
// does not take its place (ControlServer::Listen refuses it).
std::string RuntimeName(const std::string& folder) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : folder) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char name[40];
  std::snprintf(name, sizeof name, "velmora-%016llx.sock", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

std::vector<std::string> ControlSocketPaths(const std::string& folder, const std::string& runtimeFolder) {
  return {runtimeFolder + "/" + RuntimeName(folder), folder + "/velmora.sock"};
}

std::string ControlSocketToListen(const std::string& folder, const std::string& runtimeFolder) {
  const std::vector<std::string> paths = ControlSocketPaths(folder, runtimeFolder);
  struct stat there {};
  const bool ours =
      ::stat(runtimeFolder.c_str(), &there) == 0 && S_ISDIR(there.st_mode) && there.st_uid == ::geteuid();
  return ours ? paths[0] : paths[1];
}

}  // namespace platform
