#include "guard/ban_set_sync.h"

#include <cstring>

#include "guard/ipv4_text.h"

namespace guard {
namespace {

bool IsLoopback(std::uint32_t address) {
  unsigned char first;
  std::memcpy(&first, &address, 1);
  return first == 127;
}

}  // namespace

int BanSetSync::Sync(const TextList& banList) {
  if (banList.Version() == synced_) return 0;
  wanted_.clear();
  for (int k = 0; k < banList.Count(); ++k) {
    const std::optional<std::uint32_t> address = ParseIpv4(banList.Text(k));
    if (address && *address != 0 && !IsLoopback(*address) &&
        (own_ == nullptr || !own_->IsOwn(platform::IpAddress::FromV4(*address))))
      wanted_.insert(*address);
  }
  added_.clear();
  removed_.clear();
  for (const std::uint32_t address : wanted_)
    if (inSet_.count(address) == 0) added_.push_back(address);
  for (const std::uint32_t address : inSet_)
    if (wanted_.count(address) == 0) removed_.push_back(address);
  if (!added_.empty() || !removed_.empty()) {
    if (const int error = firewall_.Update(added_, removed_); error != 0) return error;
    inSet_.swap(wanted_);
  }
  synced_ = banList.Version();
  return 0;
}

void BanSetSync::Forget() {
  inSet_.clear();
  synced_.reset();
}

}  // namespace guard
