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
#include <string>
#include <unordered_map>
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
  // last call that succeeded, in one transaction; costs two comparisons when nothing did, and
  // otherwise reads only the list's edits since the last call (the whole list the first time,
  // after a Clear, or when it has forgotten them). Returns 0, or the errno of an update the
  // firewall refused: the set then stays as it was, and the next call sends the changes again.
  int Sync(const TextList& banList);
  // The set was made afresh, empty: the next Sync sends every address of the list.
  void Forget();
  // IPv6 prefixes of the list that hold an address of `spared` (IpsIgnoradas, which must
  // outlive the sync; null: none) stay out of the set from the next Sync on: a /64 banned for
  // an attacker may hold the operator's own address, which the kernel must not refuse. Such
  // a ban holds by cuts alone.
  void Spare(const AddressRanges* spared);

 private:
  // What the sync knows of one IPv4 address: how many entries of the list hold it, whether
  // the set does, and whether that may be wrong (it is then in pending_).
  struct Held {
    int entries = 0;
    bool inSet = false;
    bool pending = false;
    bool wanted = false;  // what the last comparison found
  };
  using Addresses = std::unordered_map<std::uint32_t, Held>;

  // Brings the counts to the list's version, and notes as pending every address whose
  // place in the set that may have changed.
  void Count(const TextList& banList);
  // One entry of the list came (`step` 1) or left (-1).
  void Take(const std::string& text, int step);
  void MarkPending(Addresses::value_type& address);
  void MarkAllPending();
  bool Wanted(const Addresses::value_type& address) const;
  // The IPv6 set the list asks for, into wanted6_.
  void WantPrefixes();

  platform::BanFirewall& firewall_;
  const platform::HostAddresses* own_;
  const AddressRanges* spared_ = nullptr;
  std::optional<std::uint64_t> synced_ = 0;  // the version of the list the set follows
  std::uint64_t ownSynced_ = 0;              // and of the host's addresses
  // The list's version the counts follow, and of which list.
  const TextList* countedList_ = nullptr;
  std::optional<std::uint64_t> counted_;
  // Every IPv4 address an entry of the list holds (other than loopback and 0.0.0.0), and
  // every one the set holds. One that is not pending is in the set exactly when Wanted.
  Addresses addresses_;
  std::vector<Addresses::value_type*> pending_;  // map entries keep their place as it grows
  // How many entries of the list hold each IPv6 prefix or address, and whether the IPv6 set
  // may be wrong.
  std::unordered_map<platform::IpAddress, int, platform::IpAddressHash> listed6_;
  bool pending6_ = true;
  std::unordered_set<platform::IpAddress, platform::IpAddressHash> inSet6_;
  // Room reused from call to call.
  std::vector<std::uint32_t> added_;
  std::vector<std::uint32_t> removed_;
  std::unordered_set<platform::IpAddress, platform::IpAddressHash> wanted6_;
  std::vector<platform::IpAddress> listed6Sorted_;
  std::vector<platform::IpAddress> added6_;
  std::vector<platform::IpAddress> removed6_;
};

}  // namespace guard
