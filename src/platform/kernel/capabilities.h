#pragma once

namespace platform {

// Gives up for good every capability but CAP_NET_ADMIN, which cuts need: start-up alone
// needs CAP_BPF and CAP_PERFMON, and a process run as root holds every capability. Clears
// the inheritable and ambient sets, leaves CAP_NET_ADMIN effective and permitted if it was
// permitted, and, when the process may (CAP_SETPCAP), removes every other capability from
// the bounding set too, so that nothing the program starts gets them back. Returns 0, or
// the errno of the call that failed.
int KeepOnlyNetAdmin();

// The file capabilities a copy run by anyone but root needs: cutting and the firewall, and
// the change counter's loading at start.
inline constexpr char kSetcapRecipe[] = "setcap cap_net_admin,cap_bpf,cap_perfmon+ep";

}  // namespace platform
