#pragma once
// Where an installation's control socket is. Under the service it is in the unit's runtime
// folder (RuntimeDirectory=velmora, owned by the service's user), named after a hash of the
// installation's folder so that two installations never share one; elsewhere it is
// velmora.sock in the installation's folder. The guard listens at the first of the two it
// may use, and the command line tries them in the same order.
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kServiceRuntimeFolder = "/run/velmora";

// Both places for the installation in `folder`, the runtime folder's first.
std::vector<std::string> ControlSocketPaths(const std::string& folder,
                                            const std::string& runtimeFolder = kServiceRuntimeFolder);

// The one the guard listens at: the runtime folder's when `runtimeFolder` is a folder owned
// by this process's user (the service's), the installation folder's otherwise.
std::string ControlSocketToListen(const std::string& folder,
                                  const std::string& runtimeFolder = kServiceRuntimeFolder);

}  // namespace platform
