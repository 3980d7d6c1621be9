#include "guard/ban_set_sync.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "guard/ipv4_text.h"

namespace guard {
namespace {

bool IsLoopback(std::uint32_t address) {
  unsigned char first;
  std::memcpy(&first, &address, 1);
  return first == 127;
}

// An IPv6 prefix or address as the list holds it: in its own RFC 5952 text.
std::optional<platform::IpAddress> Ipv6Entry(const std::string& text) {
  if (text.find(':') == std::string::npos) return std::nullopt;
  const std::optional<platform::IpAddress> address = platform::ParseIpAddress(text);
  if (!address || !address->IsV6() || address->HasHostBits() || address->Text() != text) return std::nullopt;
  if (address->IsSingle() && (address->IsLoopback() || address->IsUnspecified())) return std::nullopt;
  return address;
}

// Room for `size` addresses at once rather than by rehashing as they come, and at least
// twice the room: each rehash walks every entry, cold after a pass, and a list that grows by
// a pass's bans at a time would otherwise be rehashed whole at every update. Never less room:
// reserve() rehashes down too.
template <class Map>
void Grow(Map& map, std::size_t size) {
  if (static_cast<float>(size) > static_cast<float>(map.bucket_count()) * map.max_load_factor())
    map.reserve(std::max(size, 2 * map.size()));
}

}  // namespace

int BanSetSync::Sync(const TextList& banList) {
  // Read first: news of the host's addresses that comes during the walk is taken at the next call.
  const std::uint64_t own = own_ != nullptr ? own_->Version() : 0;
  if (&banList == countedList_ && banList.Version() == synced_ && own == ownSynced_) return 0;
  Count(banList);
  // Any address of the list may have become the host's, or stopped being it.
  if (own != ownSynced_) MarkAllPending();

  added_.clear();
  removed_.clear();
  for (Addresses::value_type* address : pending_) {
    Held& held = address->second;
    held.wanted = Wanted(*address);
    if (held.wanted != held.inSet) (held.wanted ? added_ : removed_).push_back(address->first);
  }
  added6_.clear();
  removed6_.clear();
  if (pending6_) {
    WantPrefixes();
    for (const platform::IpAddress& prefix : wanted6_)
      if (inSet6_.count(prefix) == 0) added6_.push_back(prefix);
    for (const platform::IpAddress& prefix : inSet6_)
      if (wanted6_.count(prefix) == 0) removed6_.push_back(prefix);
  }

  const bool ipv6 = !added6_.empty() || !removed6_.empty();
  if (ipv6 || !added_.empty() || !removed_.empty()) {
    // A list of IPv4 addresses alone changes the IPv4 set as it always did.
    const int error = ipv6 ? firewall_.UpdateWithIpv6(added_, removed_, added6_, removed6_)
                           : firewall_.Update(added_, removed_);
    if (error != 0) return error;
  }
  for (Addresses::value_type* address : pending_) {
    Held& held = address->second;
    held.inSet = held.wanted;
    held.pending = false;
    if (held.entries == 0 && !held.inSet) addresses_.erase(address->first);
  }
  pending_.clear();
  if (pending6_) inSet6_.swap(wanted6_);
  pending6_ = false;
  synced_ = banList.Version();
  ownSynced_ = own;
  return 0;
}

void BanSetSync::Count(const TextList& banList) {
  // Asked each time, so that the list keeps its edits from the first call on.
  const auto edits = banList.EditsSince(counted_.value_or(0));
  if (&banList == countedList_ && counted_ && edits) {
    Grow(addresses_, addresses_.size() + edits->size());
    for (const TextList::Edit& edit : *edits) Take(edit.text, edit.added ? 1 : -1);
  } else {
    // What the set holds and the list no longer does must go: every address is pending.
    MarkAllPending();
    for (auto& [address, held] : addresses_) held.entries = 0;
    listed6_.clear();
    pending6_ = true;
    Grow(addresses_, static_cast<std::size_t>(banList.Count()));
    for (int k = 0; k < banList.Count(); ++k) Take(banList.Text(k), 1);
    countedList_ = &banList;
  }
  counted_ = banList.Version();
}

void BanSetSync::Take(const std::string& text, int step) {
  if (const std::optional<std::uint32_t> address = ParseIpv4(text)) {
    if (*address == 0 || IsLoopback(*address)) return;
    Addresses::value_type& entry = *addresses_.try_emplace(*address).first;
    entry.second.entries += step;
    MarkPending(entry);
  } else if (const std::optional<platform::IpAddress> prefix = Ipv6Entry(text)) {
    if ((listed6_[*prefix] += step) == 0) listed6_.erase(*prefix);
    pending6_ = true;
  }
}

void BanSetSync::MarkPending(Addresses::value_type& address) {
  if (address.second.pending) return;
  address.second.pending = true;
  pending_.push_back(&address);
}

void BanSetSync::MarkAllPending() {
  for (Addresses::value_type& address : addresses_) MarkPending(address);
}

bool BanSetSync::Wanted(const Addresses::value_type& address) const {
  return address.second.entries > 0 &&
         (own_ == nullptr || !own_->IsOwn(platform::IpAddress::FromV4(address.first)));
}

void BanSetSync::WantPrefixes() {
  listed6Sorted_.clear();
  for (const auto& [prefix, entries] : listed6_) listed6Sorted_.push_back(prefix);
  // Two prefixes are nested or apart: in order of their first address, the shorter first,
  // a prefix inside an earlier one is inside the last one kept.
  std::sort(listed6Sorted_.begin(), listed6Sorted_.end(),
            [](const platform::IpAddress& a, const platform::IpAddress& b) {
              return a.Bytes() != b.Bytes() ? a.Bytes() < b.Bytes() : a.PrefixLength() < b.PrefixLength();
            });
  wanted6_.clear();
  const platform::IpAddress* outer = nullptr;
  for (const platform::IpAddress& prefix : listed6Sorted_) {
    if (outer != nullptr && outer->Contains(prefix)) continue;
    if (spared_ != nullptr && spared_->Overlaps(prefix)) continue;
    wanted6_.insert(prefix);
    outer = &prefix;
  }
}

void BanSetSync::Spare(const AddressRanges* spared) {
  spared_ = spared;
  pending6_ = true;
  synced_.reset();
}

void BanSetSync::Forget() {
  for (auto& [address, held] : addresses_) held.inSet = false;
  MarkAllPending();
  inSet6_.clear();
  pending6_ = true;
  synced_.reset();
}

}  // namespace guard
