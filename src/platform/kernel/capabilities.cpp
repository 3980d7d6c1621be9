#include "platform/kernel/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

constexpr int kWords = 2;  // _LINUX_CAPABILITY_U32S_3

bool Has(const __user_cap_data_struct (&sets)[kWords], std::uint32_t __user_cap_data_struct::*set,
         int capability) {
  return (sets[capability / 32].*set >> (capability % 32) & 1U) != 0;
}

int Get(__user_cap_data_struct (&sets)[kWords]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, sets) == 0 ? 0 : errno;
}

}  // namespace

int KeepOnlyNetAdmin() {
  __user_cap_data_struct sets[kWords]{};
  if (const int error = Get(sets); error != 0) return error;

  if (Has(sets, &__user_cap_data_struct::effective, CAP_SETPCAP)) {
    // Up to the kernel's last capability, which answers EINVAL past it.
    for (int capability = 0;; ++capability) {
      if (capability == CAP_NET_ADMIN) continue;
      if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
        if (errno == EINVAL) break;
        return errno;
      }
    }
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return errno;

  const bool netAdmin = Has(sets, &__user_cap_data_struct::permitted, CAP_NET_ADMIN);
  __user_cap_data_struct kept[kWords]{};
  if (netAdmin) {
    const std::uint32_t bit = 1U << (CAP_NET_ADMIN % 32);
    kept[CAP_NET_ADMIN / 32].effective = bit;
    kept[CAP_NET_ADMIN / 32].permitted = bit;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  if (::syscall(SYS_capset, &header, kept) != 0) return errno;
  return 0;
}

}  // namespace platform
