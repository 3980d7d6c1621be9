#pragma once
// Who may use an installation's control socket: root, the guard's own user, and members of
// the installation's group, as the kernel vouches for the process at the other end.
#include <sys/types.h>

#include <optional>
#include <vector>

namespace platform {

// The credentials of the process that made a connection, as it held them when it connected.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // its supplementary groups
};

struct PeerRule {
  uid_t guardUser = 0;
  gid_t installationGroup = 0;
};

// SO_PEERCRED and SO_PEERGROUPS of the connected Unix socket `fd`; nullopt when the kernel
// gives neither (errno says why).
std::optional<PeerCredentials> ReadPeerCredentials(int fd);

bool Admits(const PeerRule& rule, const PeerCredentials& peer);

}  // namespace platform
