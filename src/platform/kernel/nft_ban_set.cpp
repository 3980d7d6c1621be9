#include "platform/kernel/nft_ban_set.h"

// glibc's network headers first: they tell the kernel's not to define the same again.
#include <netinet/in.h>
#include <netinet/ip.h>

#include <libmnl/libmnl.h>
#include <libnftnl/chain.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <libnftnl/set.h>
#include <libnftnl/table.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <new>

namespace platform {
namespace {

// nft's own number for the ipv4_addr type: `nft list` shows the set's type by it.
constexpr std::uint32_t kIpv4AddrType = 7;
// How the rule's lookup names the set made in the same transaction.
constexpr std::uint32_t kSetId = 1;
constexpr std::size_t kMaxNameBytes = NFT_NAME_MAXLEN - 1;

// Room for a message of one object: a table, the set, the chain or the rule, two names
// of at most 255 bytes among its attributes.
constexpr std::size_t kObjectBytes = 2048;
// An element takes 16 bytes (list entry, key, value); the room allows twice that. A list
// of elements is one attribute, whose length is 16 bits: 1,024 a message keep it at 16 KiB.
constexpr std::size_t kElementBytes = 32;
constexpr std::size_t kElementsPerMessage = 1024;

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

// meta <key> == value: the key's one byte loaded into register 1 and compared.
void AddMetaIs(nftnl_rule* rule, std::uint32_t key, std::uint8_t value) {
  auto load = Expression("meta");
  nftnl_expr_set_u32(load.get(), NFTNL_EXPR_META_KEY, key);
  nftnl_expr_set_u32(load.get(), NFTNL_EXPR_META_DREG, NFT_REG_1);
  AddExpression(rule, std::move(load));
  auto compare = Expression("cmp");
  nftnl_expr_set_u32(compare.get(), NFTNL_EXPR_CMP_SREG, NFT_REG_1);
  nftnl_expr_set_u32(compare.get(), NFTNL_EXPR_CMP_OP, NFT_CMP_EQ);
  Check(nftnl_expr_set(compare.get(), NFTNL_EXPR_CMP_DATA, &value, sizeof value));
  AddExpression(rule, std::move(compare));
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool NftBanSet::IsValidTableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || !IsLetter(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '-'; });
}

std::string NftBanSet::TableNameFor(std::string_view folder) {
  // FNV-1a: the same path gives the same name on every start and every machine.
  std::uint32_t hash = 2166136261U;
  for (const char c : folder) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  char name[32];
  std::snprintf(name, sizeof name, "%s-%08x", kDefaultTable, static_cast<unsigned>(hash));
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
  AddSet();
  AddChain();
  AddRule();
  return socket_.Commit(batch_);
}

int NftBanSet::Update(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed) {
  if (!valid_name_) return EINVAL;
  if (added.empty() && removed.empty()) return 0;
  // The kernel refuses to delete an element that is not there, and the refusal would
  // fail the whole batch: each address to remove is added first (a no-op when it is in
  // the set) and then deleted. Only once, since a second delete would find it gone.
  removed_.assign(removed.begin(), removed.end());
  std::sort(removed_.begin(), removed_.end());
  removed_.erase(std::unique(removed_.begin(), removed_.end()), removed_.end());

  socket_.Begin(batch_);
  // Without NLM_F_EXCL, adding an element that is there is no error.
  AddElements(NFT_MSG_NEWSETELEM, NLM_F_CREATE, removed_);
  AddElements(NFT_MSG_DELSETELEM, 0, removed_);
  AddElements(NFT_MSG_NEWSETELEM, NLM_F_CREATE, added);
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

void NftBanSet::AddSet() {
  const auto set = Made(nftnl_set_alloc());
  Check(nftnl_set_set_str(set.get(), NFTNL_SET_TABLE, table_.c_str()));
  Check(nftnl_set_set_str(set.get(), NFTNL_SET_NAME, kSetName));
  nftnl_set_set_u32(set.get(), NFTNL_SET_KEY_TYPE, kIpv4AddrType);
  nftnl_set_set_u32(set.get(), NFTNL_SET_KEY_LEN, sizeof(std::uint32_t));
  nftnl_set_set_u32(set.get(), NFTNL_SET_ID, kSetId);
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

// meta nfproto ipv4 meta l4proto tcp ip saddr @banned counter drop. In the inet family
// the protocol tests come first: without them the source address would be read from
// IPv6 headers too.
void NftBanSet::AddRule() {
  const auto rule = Made(nftnl_rule_alloc());
  Check(nftnl_rule_set_str(rule.get(), NFTNL_RULE_TABLE, table_.c_str()));
  Check(nftnl_rule_set_str(rule.get(), NFTNL_RULE_CHAIN, kChainName));
  AddMetaIs(rule.get(), NFT_META_NFPROTO, NFPROTO_IPV4);
  AddMetaIs(rule.get(), NFT_META_L4PROTO, IPPROTO_TCP);

  auto source = Expression("payload");
  nftnl_expr_set_u32(source.get(), NFTNL_EXPR_PAYLOAD_BASE, NFT_PAYLOAD_NETWORK_HEADER);
  nftnl_expr_set_u32(source.get(), NFTNL_EXPR_PAYLOAD_OFFSET, offsetof(iphdr, saddr));
  nftnl_expr_set_u32(source.get(), NFTNL_EXPR_PAYLOAD_LEN, sizeof(std::uint32_t));
  nftnl_expr_set_u32(source.get(), NFTNL_EXPR_PAYLOAD_DREG, NFT_REG_1);
  AddExpression(rule.get(), std::move(source));

  auto lookup = Expression("lookup");
  nftnl_expr_set_u32(lookup.get(), NFTNL_EXPR_LOOKUP_SREG, NFT_REG_1);
  Check(nftnl_expr_set_str(lookup.get(), NFTNL_EXPR_LOOKUP_SET, kSetName));
  nftnl_expr_set_u32(lookup.get(), NFTNL_EXPR_LOOKUP_SET_ID, kSetId);
  AddExpression(rule.get(), std::move(lookup));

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

}  // namespace platform
