#pragma once
// The host's own addresses from the kernel: a dump of every interface's addresses, then the
// kernel's announcements of their changes, on one socket that also hears of the links'
// changes (the network probe's news).
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/host_addresses.h"
#include "platform/kernel/address_message.h"
#include "platform/kernel/netlink_socket.h"

namespace platform {

class LinuxHostAddresses final : public HostAddresses {
 public:
  // Subscribes, then dumps, so that no change can fall between the two. Without the
  // subscription every TakeChanges dumps afresh.
  LinuxHostAddresses();
  ~LinuxHostAddresses() override;
  LinuxHostAddresses(const LinuxHostAddresses&) = delete;
  LinuxHostAddresses& operator=(const LinuxHostAddresses&) = delete;

  // Among the addresses as of the last TakeChanges: a hash lookup, no system call.
  bool IsOwn(const IpAddress& address) const override;
  void Refresh() override { TakeChanges(); }
  // Grows when an address becomes the host's or stops being it (not with a link's news, nor
  // with a second interface that takes an address already held).
  std::uint64_t Version() const override { return owned_; }

  // Takes every pending announcement, and dumps afresh when some were lost. Called after
  // reading the TCP table and before judging its rows, it answers for every row of it: an
  // address is in place before a connection can use it, so its announcement is queued by
  // then. Returns whether anything (an address or a link) changed since the last call.
  bool TakeChanges();
  // Grows with every announcement, of addresses or links, and every dump: whoever keeps an
  // answer that depends on them reads again when it moved.
  std::uint64_t changes() const { return changes_; }
  // 0, or the errno of the last dump, when it failed: the addresses are then those known before.
  int error() const { return error_; }

 private:
  // The interfaces that hold each address: an address stays the host's until the last of
  // them lets it go.
  using Holders = std::unordered_map<IpAddress, std::vector<int>, IpAddressHash>;

  int Dump();
  // Whether the change made `change.address` one of `holders`' or took it out.
  static bool Apply(const AddressChange& change, Holders& holders);

  NetlinkSocket announcements_;
  std::vector<std::uint8_t> receive_;
  Holders own_;
  std::uint64_t changes_ = 0;
  std::uint64_t owned_ = 0;
  int error_ = 0;
};

}  // namespace platform
