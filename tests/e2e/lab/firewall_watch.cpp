#include "firewall_watch.h"

#include <cstdio>
#include <regex>

#include "flood.h"
#include "platform/kernel/nft_ban_set.h"

namespace e2e {

std::string NftIn(const std::string& netns, const std::string& what) {
  std::string out;
  FILE* pipe = popen(("ip netns exec " + netns + " nft " + what + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string FirewallTableOf(const std::string& folder) { return platform::NftBanSet::TableNameFor(folder); }

SetWatch::SetWatch(std::string netns, std::string table, std::string address)
    : netns_(std::move(netns)), table_(std::move(table)), address_(std::move(address)) {
  // The address as an element of the listing, not as a part of another one.
  const std::regex element("[{ ,]" + std::regex_replace(address_, std::regex("\\."), "\\.") + "[ ,}\n]");
  worker_ = std::thread([this, element] {
    while (!stop_ && seen_ns_ < 0) {
      // An IPv6 address is refused as a prefix of the IPv6 set, or as itself at 128.
      const char* set = address_.find(':') == std::string::npos ? " banned" : " banned6";
      if (std::regex_search(NftIn(netns_, "list set inet " + table_ + set), element)) seen_ns_ = NowNs();
    }
  });
}

SetWatch::~SetWatch() {
  stop_ = true;
  worker_.join();
}

}  // namespace e2e
