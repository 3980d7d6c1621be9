// The address announcements of rtnetlink on any datagram: each change handed on is one
// single address of IPv4 or IPv6, and the walk ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "platform/kernel/address_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A receive buffer from the heap, aligned as the program's is.
  const std::vector<std::uint8_t> datagram(data, data + size);
  platform::ReadAnnouncements(datagram.data(), size, [](const platform::AddressChange& change) {
    FUZZ_CHECK(change.address.IsSingle());
    FUZZ_CHECK(change.address.IsV4() || change.address.IsV6());
  });
  return 0;
}
