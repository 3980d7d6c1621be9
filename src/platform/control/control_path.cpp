#include "platform/control/control_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

std::string ServiceRuntimeFolder() {
  const char* given = std::getenv("RUNTIME_DIRECTORY");
  if (given == nullptr) return {};
  const std::string all(given);
  return all.substr(0, all.find(':'));
}

std::vector<std::string> ControlSocketPaths(const std::string& folder,
                                            const std::vector<std::string>& runtimeFolders) {
  std::vector<std::string> paths;
  for (const std::string& runtime : runtimeFolders) {
    if (runtime.empty()) continue;
    const std::string path = runtime + "/" + RuntimeName(folder);
    bool listed = false;
    for (const std::string& known : paths) listed = listed || known == path;
    if (!listed) paths.push_back(path);
  }
  paths.push_back(folder + "/velmora.sock");
  return paths;
}

std::string ControlSocketToListen(const std::string& folder, const std::string& runtimeFolder) {
  struct stat there {};
  const bool ours = !runtimeFolder.empty() && ::stat(runtimeFolder.c_str(), &there) == 0 &&
                    S_ISDIR(there.st_mode) && there.st_uid == ::geteuid();
  return ControlSocketPaths(folder, {ours ? runtimeFolder : std::string()}).front();
}

}  // namespace platform
