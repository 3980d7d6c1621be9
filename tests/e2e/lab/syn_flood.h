#pragma once
// Half-open connections: SYNs from a raw socket with a source address that no namespace of
// the lab holds, so the server's SYN-ACKs find no one (and no reset comes back): each SYN
// leaves a request socket in the server's table until the server gives up on it, a minute
// later.
#include <cstdint>
#include <string>
#include <vector>

#include "flood.h"

namespace e2e {

// Sends `count` SYNs from `source`, each from a port of its own, to the IPv4 `target`, in
// the calling thread's namespace (CAP_NET_RAW). Returns when each was sent (NowNs).
// Throws std::runtime_error when the socket or a send fails.
std::vector<std::int64_t> SendSyns(const std::string& source, const Endpoint& target, int count);

// How many half-open connections (SYN_RECV) from `source` the calling thread's namespace
// holds. Throws std::runtime_error when the dump fails.
int HalfOpenFrom(const std::string& source);
// How many connections to `remote` the calling thread's namespace holds that wait for their
// SYN's answer (SYN_SENT). Throws std::runtime_error when the dump fails.
int SynSentTo(const std::string& remote);

}  // namespace e2e
