#pragma once

namespace platform {

// Whether this process may cut connections: opens a loopback connection of its own and
// asks the kernel to destroy it. 0 when cuts work, EPERM without CAP_NET_ADMIN,
// EOPNOTSUPP on a kernel without socket destroy, another errno if the probe could not run.
int ProbeCutPermission();

}  // namespace platform
