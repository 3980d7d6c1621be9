#include "platform/kernel/nft_ban_set.h"

// glibc's network headers first: they tell the kernel's not to define the same again.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>

#include <libmnl/libmnl.h>
#include <libnftnl/chain.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <libnftnl/set.h>
#include <libnftnl/table.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/rtnetlink.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <new>

namespace platform {
namespace {

// The byte of the TCP header that holds the flags, and the two that tell a new connection's
// first packet: SYN without ACK.
constexpr std::uint32_t kTcpFlagsOffset = 13;
constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint8_t kTcpAck = 0x10;

// An IPv6 set's key: an address in network order.
using Key6 = std::array<std::uint8_t, 16>;

constexpr std::size_t kMaxNameBytes = NFT_NAME_MAXLEN - 1;

// Room for a message of one object: a table, the set, the chain or the rule, two names
// of at most 255 bytes among its attributes.
constexpr std::size_t kObjectBytes = 2048;
// An element takes 16 bytes (list entry, key, value); the room allows twice that. A list
// of elements is one attribute, whose length is 16 bits: 1,024 a message keep it at 16 KiB.
constexpr std::size_t kElementBytes = 32;
constexpr std::size_t kElementsPerMessage = 1024;
// An IPv6 interval is two elements of 16-byte keys, the end one with its flags: 36 bytes
// each at most, 96 allowed; 512 a message keep it under 48 KiB.
constexpr std::size_t kIntervalBytes = 96;
constexpr std::size_t kIntervalsPerMessage = 512;

struct Free {
  void operator()(nftnl_table* p) const { nftnl_table_free(p); }
  void operator()(nftnl_set* p) const { nftnl_set_free(p); }
  void operator()(nftnl_chain* p) const { nftnl_chain_free(p); }
  void operator()(nftnl_rule* p) const { nftnl_rule_free(p); }
  void operator()(nftnl_expr* p) const { nftnl_expr_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// libnftnl reports a failed allocation by a null object or a negative result: the same
// failure as the standard containers', so it is reported the same way.
template <class T>
Owned<T> Made(T* object) {
  if (object == nullptr) throw std::bad_alloc();
  return Owned<T>(object);
}
void Check(int result) {
  if (result < 0) throw std::bad_alloc();
}

Owned<nftnl_expr> Expression(const char* name) { return Made(nftnl_expr_alloc(name)); }

void AddExpression(nftnl_rule* rule, Owned<nftnl_expr> expression) {
  nftnl_rule_add_expr(rule, expression.release());
}

// Register 1 compared with the `size` bytes at `data` by `op` (NFT_CMP_EQ, NFT_CMP_NEQ).
void AddCompare(nftnl_rule* rule, std::uint32_t op, const void* data, std::uint32_t size) {
  auto compare = Expression("cmp");
  nftnl_expr_set_u32(compare.get(), NFTNL_EXPR_CMP_SREG, NFT_REG_1);
  nftnl_expr_set_u32(compare.get(), NFTNL_EXPR_CMP_OP, op);
  Check(nftnl_expr_set(compare.get(), NFTNL_EXPR_CMP_DATA, data, size));
  AddExpression(rule, std::move(compare));
}

// meta <key> == value: the key's one byte loaded into register 1 and compared.
void AddMetaIs(nftnl_rule* rule, std::uint32_t key, std::uint8_t value) {
  auto load = Expression("meta");
  nftnl_expr_set_u32(load.get(), NFTNL_EXPR_META_KEY, key);
  nftnl_expr_set_u32(load.get(), NFTNL_EXPR_META_DREG, NFT_REG_1);
  AddExpression(rule, std::move(load));
  AddCompare(rule, NFT_CMP_EQ, &value, sizeof value);
}

// tcp flags syn / syn,ack: the flags byte loaded into register 1, masked, compared.
void AddOpensConnection(nftnl_rule* rule) {
  auto load = Expression("payload");
  nftnl_expr_set_u32(load.get(), NFTNL_EXPR_PAYLOAD_BASE, NFT_PAYLOAD_TRANSPORT_HEADER);
  nftnl_expr_set_u32(load.get(), NFTNL_EXPR_PAYLOAD_OFFSET, kTcpFlagsOffset);
  nftnl_expr_set_u32(load.get(), NFTNL_EXPR_PAYLOAD_LEN, 1);
  nftnl_expr_set_u32(load.get(), NFTNL_EXPR_PAYLOAD_DREG, NFT_REG_1);
  AddExpression(rule, std::move(load));
  auto mask = Expression("bitwise");
  const std::uint8_t bits = kTcpSyn | kTcpAck;
  const std::uint8_t none = 0;
  nftnl_expr_set_u32(mask.get(), NFTNL_EXPR_BITWISE_SREG, NFT_REG_1);
  nftnl_expr_set_u32(mask.get(), NFTNL_EXPR_BITWISE_DREG, NFT_REG_1);
  nftnl_expr_set_u32(mask.get(), NFTNL_EXPR_BITWISE_LEN, 1);
  Check(nftnl_expr_set(mask.get(), NFTNL_EXPR_BITWISE_MASK, &bits, sizeof bits));
  Check(nftnl_expr_set(mask.get(), NFTNL_EXPR_BITWISE_XOR, &none, sizeof none));
  AddExpression(rule, std::move(mask));
  AddCompare(rule, NFT_CMP_EQ, &kTcpSyn, sizeof kTcpSyn);
}

// fib saddr type != local: a packet whose source is an address of the host's own.
void AddSourceIsNotLocal(nftnl_rule* rule) {
  auto fib = Expression("fib");
  nftnl_expr_set_u32(fib.get(), NFTNL_EXPR_FIB_FLAGS, NFTA_FIB_F_SADDR);
  nftnl_expr_set_u32(fib.get(), NFTNL_EXPR_FIB_RESULT, NFT_FIB_RESULT_ADDRTYPE);
  nftnl_expr_set_u32(fib.get(), NFTNL_EXPR_FIB_DREG, NFT_REG_1);
  AddExpression(rule, std::move(fib));
  const std::uint32_t local = RTN_LOCAL;
  AddCompare(rule, NFT_CMP_NEQ, &local, sizeof local);
}

// The first address after `prefix`, or false when it runs to the last one.
bool AddressAfter(const IpAddress& prefix, Key6* after) {
  *after = prefix.Bytes();
  const int length = prefix.PrefixLength();
  if (length == 0) return false;
  int byte = (length - 1) / 8;
  unsigned carry = 1U << (7 - (length - 1) % 8);
  for (; byte >= 0 && carry != 0; --byte) {
    const unsigned sum = (*after)[static_cast<std::size_t>(byte)] + carry;
    (*after)[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return carry == 0;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// One set of banned sources and what its rule needs: the family whose packets it judges,
// and where their headers hold the source address.
struct NftBanSet::SourceSet {
  const char* name;
  std::uint32_t id;        // how the rule's lookup names the set made in the same transaction
  std::uint32_t key_type;  // nft's own number for the key's type: `nft list` shows it by it
  std::uint32_t key_bytes;
  std::uint8_t nfproto;
  std::uint32_t source_offset;  // in the network header
  std::uint32_t set_flags;      // NFT_SET_INTERVAL for a set of prefixes
  bool spares_local;            // whether the rule lets the host's own addresses through
  // The elements the kernel makes room for when it makes the set, and the most it holds;
  // 0: room as it grows, without a bound.
  std::uint32_t size;
};

// A hash set that starts small grows by rehashing as a botnet's bans come in, and that was
// most of an update's cost: 79 ms for 20,000 addresses into an empty set, 12.8 with the
// room made at once. 262,144 addresses take some 4 MiB of the kernel's memory.
constexpr std::uint32_t kIpv4SetSize = 262144;

const NftBanSet::SourceSet NftBanSet::kIpv4Sources{
    kSetName, 1, 7, sizeof(std::uint32_t), NFPROTO_IPV4, offsetof(iphdr, saddr), 0, false, kIpv4SetSize};
const NftBanSet::SourceSet NftBanSet::kIpv6Sources{
    kSetName6, 2, 8, sizeof(Key6), NFPROTO_IPV6, offsetof(ip6_hdr, ip6_src), NFT_SET_INTERVAL, true, 0};

bool NftBanSet::IsValidTableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || !IsLetter(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '-'; });
}

std::string NftBanSet::TableNameFor(std::string_view folder) {
  // SHA-256: the same path gives the same name on every start and every machine, and
  // nobody can find a second path of the same name (a 32-bit hash gave one in a second).
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, folder.size(), reinterpret_cast<const std::uint8_t*>(folder.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = std::string(kDefaultTable) + "-";
  for (const std::uint8_t byte : digest) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return name;
}

NftBanSet::NftBanSet(std::string table)
    : table_(std::move(table)),
      valid_name_(IsValidTableName(table_)),
      element_(nftnl_set_elem_alloc(), &nftnl_set_elem_free) {
  if (element_ == nullptr) throw std::bad_alloc();
}

NftBanSet::~NftBanSet() = default;

int NftBanSet::Create() {
  if (!valid_name_) return EINVAL;
  socket_.Begin(batch_);
  // Adding first makes the delete succeed whether or not a table is there.
  AddTable(/*owned=*/false);
  DeleteTable();
  AddTable(/*owned=*/true);
  AddSet(kIpv4Sources);
  AddSet(kIpv6Sources);
  AddChain();
  AddRule(kIpv4Sources);
  AddRule(kIpv6Sources);
  return socket_.Commit(batch_);
}

int NftBanSet::Update(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed) {
  return UpdateWithIpv6(added, removed, {}, {});
}

int NftBanSet::UpdateWithIpv6(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed,
                              std::span<const IpAddress> added6, std::span<const IpAddress> removed6) {
  if (!valid_name_) return EINVAL;
  const auto is_v4 = [](const IpAddress& address) { return address.IsV4(); };
  if (std::any_of(added6.begin(), added6.end(), is_v4) ||
      std::any_of(removed6.begin(), removed6.end(), is_v4))
    return EAFNOSUPPORT;
  if (added.empty() && removed.empty() && added6.empty() && removed6.empty()) return 0;
  // The kernel refuses to delete an element that is not there, and the refusal would
  // fail the whole batch: each address to remove is added first (a no-op when it is in
  // the set) and then deleted. Only once, since a second delete would find it gone.
  removed_.assign(removed.begin(), removed.end());
  std::sort(removed_.begin(), removed_.end());
  removed_.erase(std::unique(removed_.begin(), removed_.end()), removed_.end());

  const auto prefix = [](const IpAddress& address) { return address.Prefix(address.PrefixLength()); };
  removed6_.clear();
  std::transform(removed6.begin(), removed6.end(), std::back_inserter(removed6_), prefix);
  std::sort(removed6_.begin(), removed6_.end());
  removed6_.erase(std::unique(removed6_.begin(), removed6_.end()), removed6_.end());
  added6_.clear();
  std::transform(added6.begin(), added6.end(), std::back_inserter(added6_), prefix);

  socket_.Begin(batch_);
  // Without NLM_F_EXCL, adding an element that is there is no error.
  AddElements(NFT_MSG_NEWSETELEM, NLM_F_CREATE, removed_);
  AddElements(NFT_MSG_DELSETELEM, 0, removed_);
  AddElements(NFT_MSG_NEWSETELEM, NLM_F_CREATE, added);
  AddIntervals(NFT_MSG_NEWSETELEM, NLM_F_CREATE, removed6_);
  AddIntervals(NFT_MSG_DELSETELEM, 0, removed6_);
  AddIntervals(NFT_MSG_NEWSETELEM, NLM_F_CREATE, added6_);
  return socket_.Commit(batch_);
}

int NftBanSet::Remove() {
  if (!valid_name_) return EINVAL;
  socket_.Begin(batch_);
  DeleteTable();
  const int error = socket_.Commit(batch_);
  return error == ENOENT ? 0 : error;
}

void NftBanSet::AddTable(bool owned) {
  const auto table = Made(nftnl_table_alloc());
  Check(nftnl_table_set_str(table.get(), NFTNL_TABLE_NAME, table_.c_str()));
  if (owned) nftnl_table_set_u32(table.get(), NFTNL_TABLE_FLAGS, NFT_TABLE_F_OWNER);
  nlmsghdr* message = batch_.Add(NFT_MSG_NEWTABLE, NLM_F_CREATE, kObjectBytes);
  nftnl_table_nlmsg_build_payload(message, table.get());
  batch_.Seal(message);
}

void NftBanSet::DeleteTable() {
  const auto table = Made(nftnl_table_alloc());
  Check(nftnl_table_set_str(table.get(), NFTNL_TABLE_NAME, table_.c_str()));
  nlmsghdr* message = batch_.Add(NFT_MSG_DELTABLE, 0, kObjectBytes);
  nftnl_table_nlmsg_build_payload(message, table.get());
  batch_.Seal(message);
}

void NftBanSet::AddSet(const SourceSet& sources) {
  const auto set = Made(nftnl_set_alloc());
  Check(nftnl_set_set_str(set.get(), NFTNL_SET_TABLE, table_.c_str()));
  Check(nftnl_set_set_str(set.get(), NFTNL_SET_NAME, sources.name));
  nftnl_set_set_u32(set.get(), NFTNL_SET_KEY_TYPE, sources.key_type);
  nftnl_set_set_u32(set.get(), NFTNL_SET_KEY_LEN, sources.key_bytes);
  nftnl_set_set_u32(set.get(), NFTNL_SET_ID, sources.id);
  if (sources.set_flags != 0) nftnl_set_set_u32(set.get(), NFTNL_SET_FLAGS, sources.set_flags);
  if (sources.size != 0) nftnl_set_set_u32(set.get(), NFTNL_SET_DESC_SIZE, sources.size);
  nlmsghdr* message = batch_.Add(NFT_MSG_NEWSET, NLM_F_CREATE, kObjectBytes);
  nftnl_set_nlmsg_build_payload(message, set.get());
  batch_.Seal(message);
}

void NftBanSet::AddChain() {
  const auto chain = Made(nftnl_chain_alloc());
  Check(nftnl_chain_set_str(chain.get(), NFTNL_CHAIN_TABLE, table_.c_str()));
  Check(nftnl_chain_set_str(chain.get(), NFTNL_CHAIN_NAME, kChainName));
  Check(nftnl_chain_set_str(chain.get(), NFTNL_CHAIN_TYPE, "filter"));
  nftnl_chain_set_u32(chain.get(), NFTNL_CHAIN_HOOKNUM, NF_INET_LOCAL_IN);
  nftnl_chain_set_s32(chain.get(), NFTNL_CHAIN_PRIO, 0);  // the filter priority
  nftnl_chain_set_u32(chain.get(), NFTNL_CHAIN_POLICY, NF_ACCEPT);
  nlmsghdr* message = batch_.Add(NFT_MSG_NEWCHAIN, NLM_F_CREATE, kObjectBytes);
  nftnl_chain_nlmsg_build_payload(message, chain.get());
  batch_.Seal(message);
}

// meta nfproto ipv4 meta l4proto tcp tcp flags syn / syn,ack ip saddr @banned counter drop
// (`nft` shows it without the protocol tests, which the flags and the address imply). Only a new connection's
// first packet is refused: the answers to the host's own connections to a banned address carry ACK and pass,
// and the guard cuts what of the address already stands. In the inet family the protocol tests come first:
// without them the source address would be read from the other family's headers too.
void NftBanSet::AddRule(const SourceSet& sources) {
  const auto rule = Made(nftnl_rule_alloc());
  Check(nftnl_rule_set_str(rule.get(), NFTNL_RULE_TABLE, table_.c_str()));
  Check(nftnl_rule_set_str(rule.get(), NFTNL_RULE_CHAIN, kChainName));
  AddMetaIs(rule.get(), NFT_META_NFPROTO, sources.nfproto);
  AddMetaIs(rule.get(), NFT_META_L4PROTO, IPPROTO_TCP);
  AddOpensConnection(rule.get());

  auto source = Expression("payload");
  nftnl_expr_set_u32(source.get(), NFTNL_EXPR_PAYLOAD_BASE, NFT_PAYLOAD_NETWORK_HEADER);
  nftnl_expr_set_u32(source.get(), NFTNL_EXPR_PAYLOAD_OFFSET, sources.source_offset);
  nftnl_expr_set_u32(source.get(), NFTNL_EXPR_PAYLOAD_LEN, sources.key_bytes);
  nftnl_expr_set_u32(source.get(), NFTNL_EXPR_PAYLOAD_DREG, NFT_REG_1);
  AddExpression(rule.get(), std::move(source));

  auto lookup = Expression("lookup");
  nftnl_expr_set_u32(lookup.get(), NFTNL_EXPR_LOOKUP_SREG, NFT_REG_1);
  Check(nftnl_expr_set_str(lookup.get(), NFTNL_EXPR_LOOKUP_SET, sources.name));
  nftnl_expr_set_u32(lookup.get(), NFTNL_EXPR_LOOKUP_SET_ID, sources.id);
  AddExpression(rule.get(), std::move(lookup));
  if (sources.spares_local) AddSourceIsNotLocal(rule.get());

  AddExpression(rule.get(), Expression("counter"));

  auto verdict = Expression("immediate");
  nftnl_expr_set_u32(verdict.get(), NFTNL_EXPR_IMM_DREG, NFT_REG_VERDICT);
  nftnl_expr_set_u32(verdict.get(), NFTNL_EXPR_IMM_VERDICT, NF_DROP);
  AddExpression(rule.get(), std::move(verdict));

  nlmsghdr* message = batch_.Add(NFT_MSG_NEWRULE, NLM_F_CREATE | NLM_F_APPEND, kObjectBytes);
  nftnl_rule_nlmsg_build_payload(message, rule.get());
  batch_.Seal(message);
}

// One message per 1,024 addresses. The element object is reused: setting its key
// copies four bytes and allocates nothing.
void NftBanSet::AddElements(std::uint16_t type, std::uint16_t flags,
                            std::span<const std::uint32_t> addresses) {
  for (std::size_t first = 0; first < addresses.size(); first += kElementsPerMessage) {
    const auto chunk = addresses.subspan(first, std::min(kElementsPerMessage, addresses.size() - first));
    nlmsghdr* message = batch_.Add(type, flags, kObjectBytes + chunk.size() * kElementBytes);
    mnl_attr_put_strz(message, NFTA_SET_ELEM_LIST_TABLE, table_.c_str());
    mnl_attr_put_strz(message, NFTA_SET_ELEM_LIST_SET, kSetName);
    nlattr* list = mnl_attr_nest_start(message, NFTA_SET_ELEM_LIST_ELEMENTS);
    for (const std::uint32_t address : chunk) {
      Check(nftnl_set_elem_set(element_.get(), NFTNL_SET_ELEM_KEY, &address, sizeof address));
      nftnl_set_elem_nlmsg_build(message, element_.get(), NFTA_LIST_ELEM);
    }
    mnl_attr_nest_end(message, list);
    batch_.Seal(message);
  }
}

void NftBanSet::AddIntervals(std::uint16_t type, std::uint16_t flags, std::span<const IpAddress> prefixes) {
  for (std::size_t first = 0; first < prefixes.size(); first += kIntervalsPerMessage) {
    const auto chunk = prefixes.subspan(first, std::min(kIntervalsPerMessage, prefixes.size() - first));
    nlmsghdr* message = batch_.Add(type, flags, kObjectBytes + chunk.size() * kIntervalBytes);
    mnl_attr_put_strz(message, NFTA_SET_ELEM_LIST_TABLE, table_.c_str());
    mnl_attr_put_strz(message, NFTA_SET_ELEM_LIST_SET, kSetName6);
    nlattr* list = mnl_attr_nest_start(message, NFTA_SET_ELEM_LIST_ELEMENTS);
    for (const IpAddress& prefix : chunk) {
      Check(nftnl_set_elem_set(element_.get(), NFTNL_SET_ELEM_KEY, prefix.Bytes().data(), sizeof(Key6)));
      nftnl_set_elem_nlmsg_build(message, element_.get(), NFTA_LIST_ELEM);
      Key6 after;
      if (!AddressAfter(prefix, &after)) continue;
      Check(nftnl_set_elem_set(element_.get(), NFTNL_SET_ELEM_KEY, after.data(), sizeof after));
      nftnl_set_elem_set_u32(element_.get(), NFTNL_SET_ELEM_FLAGS, NFT_SET_ELEM_INTERVAL_END);
      nftnl_set_elem_nlmsg_build(message, element_.get(), NFTA_LIST_ELEM);
      nftnl_set_elem_unset(element_.get(), NFTNL_SET_ELEM_FLAGS);
    }
    mnl_attr_nest_end(message, list);
    batch_.Seal(message);
  }
}

}  // namespace platform
