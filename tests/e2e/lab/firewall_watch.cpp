#include "firewall_watch.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <libnftnl/set.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "flood.h"
#include "netlab.h"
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
  worker_ = std::thread([this] {
    // A watch that cannot ask says so and sees nothing: the caller finds the address unseen.
    try {
      EnterNetns(netns_);
      const std::unique_ptr<mnl_socket, int (*)(mnl_socket*)> socket(mnl_socket_open(NETLINK_NETFILTER),
                                                                     mnl_socket_close);
      if (socket == nullptr || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) != 0)
        throw std::runtime_error("nf_tables socket: " + std::string(std::strerror(errno)));
      for (std::uint32_t sequence = 1; !stop_ && seen_ns_ < 0; ++sequence) {
        if (Holds(socket.get(), sequence))
          seen_ns_ = NowNs();
        else
          usleep(200);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "set watch of %s: %s\n", address_.c_str(), e.what());
    }
  });
}

bool SetWatch::Holds(mnl_socket* socket, std::uint32_t sequence) const {
  // An IPv6 address is refused as a prefix of the IPv6 set (an interval set: asked for an
  // address, the kernel answers with the interval that holds it), or as itself at 128.
  const bool ipv6 = address_.find(':') != std::string::npos;
  std::uint8_t key[16] = {};
  if (inet_pton(ipv6 ? AF_INET6 : AF_INET, address_.c_str(), key) != 1)
    throw std::invalid_argument("bad address " + address_);
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* request =
      nftnl_nlmsg_build_hdr(buffer.data(), NFT_MSG_GETSETELEM, NFPROTO_INET, NLM_F_ACK, sequence);
  nftnl_set* set = nftnl_set_alloc();
  nftnl_set_set_str(set, NFTNL_SET_TABLE, table_.c_str());
  nftnl_set_set_str(set, NFTNL_SET_NAME,
                    ipv6 ? platform::NftBanSet::kSetName6 : platform::NftBanSet::kSetName);
  nftnl_set_elem* element = nftnl_set_elem_alloc();
  nftnl_set_elem_set(element, NFTNL_SET_ELEM_KEY, key, ipv6 ? 16 : 4);
  nftnl_set_elem_add(set, element);
  nftnl_set_elems_nlmsg_build_payload(request, set);
  nftnl_set_free(set);
  if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0)
    throw std::runtime_error("nf_tables send: " + std::string(std::strerror(errno)));
  // The element comes back as a message of its own, then the acknowledgement; an element
  // the set does not hold is an error, ENOENT.
  bool held = false;
  const auto found = [](const nlmsghdr* message, void* data) {
    if (NFNL_MSG_TYPE(message->nlmsg_type) == NFT_MSG_NEWSETELEM) *static_cast<bool*>(data) = true;
    return MNL_CB_OK;
  };
  for (;;) {
    const ssize_t got = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
    if (got < 0) throw std::runtime_error("nf_tables answer: " + std::string(std::strerror(errno)));
    const int run = mnl_cb_run(buffer.data(), static_cast<std::size_t>(got), sequence,
                               mnl_socket_get_portid(socket), found, &held);
    if (run == MNL_CB_STOP) return held;
    // The table is made a moment after the program starts: until then nothing is held.
    if (run < 0) {
      if (errno == ENOENT) return false;
      throw std::runtime_error("nf_tables answer: " + std::string(std::strerror(errno)));
    }
  }
}

SetWatch::~SetWatch() {
  stop_ = true;
  worker_.join();
}

}  // namespace e2e
