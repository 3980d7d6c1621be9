#include "platform/kernel/linux_host_addresses.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/kernel/netlink_reply.h"

namespace platform {
namespace {

// A dump's datagrams are at most a page or 8 KiB each; an announcement of a link with many
// attributes is a few KiB.
constexpr std::size_t kReceiveBytes = 32768;
// A dump that the kernel flags as interrupted by a change is read again, a few times.
constexpr int kDumpTries = 4;

class DumpCollector final : public ReplyHandler {
 public:
  explicit DumpCollector(std::vector<AddressChange>& into) : into_(into) {}
  int OnMessage(const nlmsghdr& message) override {
    if (const std::optional<AddressChange> change = ReadAddressMessage(message)) into_.push_back(*change);
    return 0;
  }

 private:
  std::vector<AddressChange>& into_;
};

int DumpOnce(std::vector<AddressChange>& into, std::vector<std::uint8_t>& buffer) {
  NetlinkSocket socket;
  if (const int error = socket.Open(NETLINK_ROUTE); error != 0) return error;
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = socket.NextSequence();
  request.header.nlmsg_pid = socket.PortId();
  request.body.ifa_family = AF_UNSPEC;
  if (const int error = socket.Send(&request, sizeof request); error != 0) return error;
  DumpCollector collector(into);
  for (bool complete = false; !complete;) {
    const long received = socket.Receive(buffer.data(), buffer.size());
    if (received < 0) return static_cast<int>(-received);
    if (const int error = WalkReply(buffer.data(), static_cast<std::size_t>(received),
                                    request.header.nlmsg_seq, socket.PortId(), collector, &complete);
        error != 0)
      return error;
  }
  return 0;
}

}  // namespace

LinuxHostAddresses::LinuxHostAddresses() : receive_(kReceiveBytes) {
  announcements_.Open(NETLINK_ROUTE, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR,
                      /*nonblocking=*/true);
  error_ = Dump();
}

LinuxHostAddresses::~LinuxHostAddresses() = default;

bool LinuxHostAddresses::IsOwn(const IpAddress& address) const { return own_.count(address) != 0; }

bool LinuxHostAddresses::TakeChanges() {
  if (!announcements_.IsOpen()) {
    error_ = Dump();
    return true;
  }
  const std::uint64_t before = changes_;
  bool lost = false;
  for (;;) {
    const long received = announcements_.Receive(receive_.data(), receive_.size());
    if (received == -EAGAIN) break;
    ++changes_;
    if (received == -ENOBUFS || received == -EMSGSIZE || received == -ESRCH) {
      lost = true;
      continue;
    }
    // Anything else is a broken socket: without it every call dumps afresh.
    if (received < 0) {
      announcements_.Close();
      lost = true;
      break;
    }
    if (!ReadAnnouncements(receive_.data(), static_cast<std::size_t>(received),
                           [this](const AddressChange& change) {
                             if (Apply(change, own_)) ++owned_;
                           }))
      lost = true;
  }
  if (lost) error_ = Dump();
  return changes_ != before;
}

int LinuxHostAddresses::Dump() {
  ++changes_;
  std::vector<AddressChange> fresh;
  int error = EINTR;
  for (int tries = 0; tries < kDumpTries && error == EINTR; ++tries) {
    fresh.clear();
    error = DumpOnce(fresh, receive_);
  }
  if (error != 0) return error;
  Holders holders;
  for (const AddressChange& change : fresh) Apply(change, holders);
  const bool same = holders.size() == own_.size() &&
                    std::all_of(holders.begin(), holders.end(), [this](const Holders::value_type& held) {
                      return own_.count(held.first) != 0;
                    });
  if (!same) ++owned_;
  own_.swap(holders);
  return 0;
}

bool LinuxHostAddresses::Apply(const AddressChange& change, Holders& holders) {
  if (change.added) {
    const auto [held, made] = holders.try_emplace(change.address);
    std::vector<int>& interfaces = held->second;
    if (std::find(interfaces.begin(), interfaces.end(), change.interface) == interfaces.end())
      interfaces.push_back(change.interface);
    return made;
  }
  const auto held = holders.find(change.address);
  if (held == holders.end()) return false;
  std::vector<int>& interfaces = held->second;
  interfaces.erase(std::remove(interfaces.begin(), interfaces.end(), change.interface), interfaces.end());
  if (!interfaces.empty()) return false;
  holders.erase(held);
  return true;
}

}  // namespace platform
