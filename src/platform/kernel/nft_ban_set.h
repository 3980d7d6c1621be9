#pragma once
// Velmora's own nftables table, through which the kernel refuses banned addresses:
//
//   table inet <name> {
//     set banned { type ipv4_addr }
//     set banned6 { type ipv6_addr; flags interval }
//     chain input {
//       type filter hook input priority filter; policy accept;
//       meta nfproto ipv4 meta l4proto tcp tcp flags syn / syn,ack ip saddr @banned counter drop
//       meta nfproto ipv6 meta l4proto tcp tcp flags syn / syn,ack ip6 saddr @banned6
//           fib saddr type != local counter drop
//     }
//   }
//
// Only new connections from a banned address are refused (a SYN without ACK): the host's
// own connections to it keep working, and what of it already stands is the guard's to cut.
// IPv4 clients of a dual-stack [::] listener arrive as IPv4 packets, so the set covers
// them too. The IPv6 set holds prefixes, and one may hold an address of the host's own
// (a /64 shared with an attacker): its own connections to itself are never refused. Nothing
// else of the host's firewall is touched.
//
// The table is owned by this object's netlink socket: no other process can change or
// delete it while the object lives, and the kernel deletes it when the socket closes,
// so a copy that is killed leaves no table behind.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ban_firewall.h"
#include "platform/kernel/nft_batch.h"
#include "platform/kernel/nft_socket.h"

struct nftnl_set_elem;

namespace platform {

// Each operation is one kernel transaction, applied whole or not at all, and returns 0
// or an errno:
//   EINVAL           the table name is not one IsValidTableName() accepts; or a kernel
//                    older than 5.12, which has no owned tables
//   EPERM            no CAP_NET_ADMIN (each call needs it, at the time of the call)
//   EPROTONOSUPPORT  a kernel without nfnetlink (CONFIG_NETFILTER_NETLINK)
//   EOPNOTSUPP       a kernel without nf_tables (CONFIG_NF_TABLES)
//   ENOENT           from Create: a kernel without a piece the table needs (the inet
//                    family, the filter chain type, an expression); from Update: no table
//                    (not made, or removed)
//   EBUSY            a table of that name is owned by another live process
//   ENOMEM, ENOBUFS, EMSGSIZE, EPROTO, ...: the kernel's or the exchange's own failures
// Not thread-safe: one thread calls it.
class NftBanSet final : public BanFirewall {
 public:
  static constexpr char kDefaultTable[] = "velmora";
  static constexpr char kSetName[] = "banned";
  static constexpr char kSetName6[] = "banned6";
  static constexpr char kChainName[] = "input";

  // A letter, then letters, digits, '_' or '-'; at most 255 bytes (the kernel's limit).
  // Such a name needs no quoting in `nft` commands.
  static bool IsValidTableName(std::string_view name);

  // The table of the installation in `folder`: "velmora-" and the 64 hex digits of the
  // SHA-256 of the folder's path, so that installations in two folders keep a table each
  // in one network namespace, and a copy's start removes only what a copy of its own left.
  static std::string TableNameFor(std::string_view folder);

  explicit NftBanSet(std::string table = kDefaultTable);
  ~NftBanSet() override;  // closes the socket, and so the kernel deletes the table
  NftBanSet(const NftBanSet&) = delete;
  NftBanSet& operator=(const NftBanSet&) = delete;

  const std::string& table() const { return table_; }

  // Makes the table afresh, its set empty. A table of the same name that no other live
  // process owns (one made by hand or by an older copy, or by this object before) is
  // deleted in the same transaction, so there is never a moment without one. At start
  // this is also the test of whether the firewall can be used: see the errnos above.
  int Create() override;

  // Takes `removed` out of the set, then puts `added` in (so an address in both ends in
  // it): IPv4 addresses in network byte order, any number, one transaction. Adding an
  // address that is in the set, or removing one that is not, is no error. Nothing to
  // change is 0 without a call to the kernel.
  int Update(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed) override;
  // As Update, with IPv6 prefixes in the IPv6 set, in the same transaction (see
  // BanFirewall). A prefix with host bits set stands for the prefix they lie in.
  int UpdateWithIpv6(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed,
                     std::span<const IpAddress> added6, std::span<const IpAddress> removed6) override;

  // Deletes the table: 0 also when there is none.
  int Remove() override;

 private:
  void AddTable(bool owned);
  void DeleteTable();
  struct SourceSet;
  static const SourceSet kIpv4Sources;
  static const SourceSet kIpv6Sources;

  void AddSet(const SourceSet& sources);
  void AddChain();
  void AddRule(const SourceSet& sources);
  void AddElements(std::uint16_t type, std::uint16_t flags, std::span<const std::uint32_t> addresses);
  // Each prefix as an interval: its first address, and the first after it marked as the
  // interval's end (none for a prefix that runs to the last address).
  void AddIntervals(std::uint16_t type, std::uint16_t flags, std::span<const IpAddress> prefixes);

  std::string table_;
  bool valid_name_;
  NftSocket socket_;
  NftBatch batch_;
  std::unique_ptr<nftnl_set_elem, void (*)(nftnl_set_elem*)> element_;
  std::vector<std::uint32_t> removed_;  // removals, each address once
  std::vector<IpAddress> removed6_;     // and each IPv6 prefix once
  std::vector<IpAddress> added6_;       // the IPv6 prefixes to add, host bits cleared
};

}  // namespace platform
