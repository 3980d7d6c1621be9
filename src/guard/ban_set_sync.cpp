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

}  // namespace

int BanSetSync::Sync(const TextList& banList) {
  // Read first: news of the host's addresses that comes during the walk is taken at the next call.
  const std::uint64_t own = own_ != nullptr ? own_->Version() : 0;
  if (banList.Version() == synced_ && own == ownSynced_) return 0;
  wanted_.clear();
  listed6_.clear();
  for (int k = 0; k < banList.Count(); ++k) {
    const std::string& text = banList.Text(k);
    const std::optional<std::uint32_t> address = ParseIpv4(text);
    if (address && *address != 0 && !IsLoopback(*address) &&
        (own_ == nullptr || !own_->IsOwn(platform::IpAddress::FromV4(*address))))
      wanted_.insert(*address);
    if (const std::optional<platform::IpAddress> prefix = Ipv6Entry(text)) listed6_.push_back(*prefix);
  }
  // Two prefixes are nested or apart: in order of their first address, the shorter first,
  // a prefix inside an earlier one is inside the last one kept.
  std::sort(listed6_.begin(), listed6_.end(), [](const platform::IpAddress& a, const platform::IpAddress& b) {
    return a.Bytes() != b.Bytes() ? a.Bytes() < b.Bytes() : a.PrefixLength() < b.PrefixLength();
  });
  wanted6_.clear();
  const platform::IpAddress* outer = nullptr;
  for (const platform::IpAddress& prefix : listed6_) {
    if (outer != nullptr && outer->Contains(prefix)) continue;
    if (spared_ != nullptr && spared_->Overlaps(prefix)) continue;
    wanted6_.insert(prefix);
    outer = &prefix;
  }

  added_.clear();
  removed_.clear();
  for (const std::uint32_t address : wanted_)
    if (inSet_.count(address) == 0) added_.push_back(address);
  for (const std::uint32_t address : inSet_)
    if (wanted_.count(address) == 0) removed_.push_back(address);
  added6_.clear();
  removed6_.clear();
  for (const platform::IpAddress& prefix : wanted6_)
    if (inSet6_.count(prefix) == 0) added6_.push_back(prefix);
  for (const platform::IpAddress& prefix : inSet6_)
    if (wanted6_.count(prefix) == 0) removed6_.push_back(prefix);

  const bool ipv6 = !added6_.empty() || !removed6_.empty();
  if (ipv6 || !added_.empty() || !removed_.empty()) {
    // A list of IPv4 addresses alone changes the IPv4 set as it always did.
    const int error = ipv6 ? firewall_.UpdateWithIpv6(added_, removed_, added6_, removed6_)
                           : firewall_.Update(added_, removed_);
    if (error != 0) return error;
    inSet_.swap(wanted_);
    inSet6_.swap(wanted6_);
  }
  synced_ = banList.Version();
  ownSynced_ = own;
  return 0;
}

void BanSetSync::Spare(const AddressRanges* spared) {
  spared_ = spared;
  synced_.reset();
}

void BanSetSync::Forget() {
  inSet_.clear();
  inSet6_.clear();
  synced_.reset();
}

}  // namespace guard
