#pragma once
// Keeps the kernel's set of refused addresses in step with the ban list: an address is in
// the set while some entry of the list holds it as a dotted quad, and an IPv6 prefix (or a
// bare IPv6 address, its /128) while some entry holds it in its RFC 5952 form. Text on the
// list that is neither ("hola mundo" typed by hand) stays on the list only, and loopback
// and unspecified addresses and the host's own IPv4 ones never reach the set: refusing them
// would drop the host's own traffic (the IPv6 set's rule spares the host's own addresses
// itself, since a banned prefix may hold one): an address that becomes the host's while
// banned leaves the set, and one the host lets go comes back. Of nested IPv6 prefixes the set
// holds the outermost alone.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "guard/address_ranges.h"
#include "guard/text_list.h"
#include "platform/ban_firewall.h"
#include "platform/host_addresses.h"
#include "platform/ip_address.h"

namespace guard {

class BanSetSync {
 public:
  // `own`, when given, must outlive the sync.
  explicit BanSetSync(platform::BanFirewall& firewall, const platform::HostAddresses* own = nullptr)
      : firewall_(firewall), own_(own) {}

  // Sends what changed in `banList`, or in which of its addresses are the host's, since the
  // last call that succeeded, in one transaction; costs two comparisons when nothing did. Returns 0, or the
  // errno of an update the firewall refused: the set then stays as it was, and the next call sends the
  // changes again.
  int Sync(const TextList& banList);
  // The set was made afresh, empty: the next Sync sends every address of the list.
  void Forget();
  // IPv6 prefixes of the list that hold an address of `spared` (IpsIgnoradas, which must
  // outlive the sync; null: none) stay out of the set from the next Sync on: a /64 banned for
  // an attacker may hold the operator's own address, which the kernel must not refuse. Such
  // a ban holds by cuts alone.
  void Spare(const AddressRanges* spared);

 private:
  platform::BanFirewall& firewall_;
  const platform::HostAddresses* own_;
  const AddressRanges* spared_ = nullptr;
  std::optional<std::uint64_t> synced_ = 0;  // the version of the list the set follows
  std::uint64_t ownSynced_ = 0;              // and of the host's addresses
  std::unordered_set<std::uint32_t> inSet_;
  // Room reused from call to call.
  std::unordered_set<std::uint32_t> wanted_;
  std::vector<std::uint32_t> added_;
  std::vector<std::uint32_t> removed_;
  std::unordered_set<platform::IpAddress, platform::IpAddressHash> inSet6_;
  std::unordered_set<platform::IpAddress, platform::IpAddressHash> wanted6_;
  std::vector<platform::IpAddress> listed6_;
  std::vector<platform::IpAddress> added6_;
  std::vector<platform::IpAddress> removed6_;
};

}  // namespace guard
