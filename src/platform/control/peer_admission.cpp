#include "platform/control/peer_admission.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace platform {

std::optional<PeerCredentials> ReadPeerCredentials(int fd) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
    return std::nullopt;
  PeerCredentials peer{cred.pid, cred.uid, cred.gid, {}};
  // A process may be in up to 65,536 groups; ask for room once more when the first guess is short.
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      peer.groups = std::move(groups);
      return peer;
    }
    if (errno != ERANGE) return std::nullopt;
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
  return std::nullopt;
}

bool Admits(const PeerRule& rule, const PeerCredentials& peer) {
  if (peer.uid == 0 || peer.uid == rule.guardUser) return true;
  if (peer.gid == rule.installationGroup) return true;
  return std::find(peer.groups.begin(), peer.groups.end(), rule.installationGroup) != peer.groups.end();
}

}  // namespace platform
