#pragma once
// Where an installation's control socket is. Under the service it is in the unit's runtime
// folder (RuntimeDirectory=velmora: /run/velmora, the service's user's, which systemd names
// in RUNTIME_DIRECTORY), named after a hash of the installation's folder so that two
// installations never share one; elsewhere it is velmora.sock in the installation's folder.
// The guard listens at the first of the two it may use, and a command tries them in order.
#include <string>
#include <vector>

namespace platform {

// The runtime folder of the shipped unit, for a command run from a shell.
inline constexpr const char* kServiceRuntimeFolder = "/run/velmora";

// The runtime folder systemd gave this process (the first of RUNTIME_DIRECTORY), or "".
std::string ServiceRuntimeFolder();

// The places for the installation in `folder`: one in each runtime folder, then its own.
std::vector<std::string> ControlSocketPaths(const std::string& folder,
                                            const std::vector<std::string>& runtimeFolders);

// Where the guard listens: in `runtimeFolder` when that is a folder owned by this process's
// user (the service's), in the installation's folder otherwise.
std::string ControlSocketToListen(const std::string& folder, const std::string& runtimeFolder);

}  // namespace platform
