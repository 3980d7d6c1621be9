// The fleet's message parser on any bytes, as a peer that went wrong (or an attacker with the
// fleet's credentials) could send them: what it takes is exactly what Format writes for the
// message it gives, a ban of one address or prefix it may ban, for a hold in range, from a
// host with a name; nothing longer than the cap is taken.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fleet/ban_message.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<fleet::BanMessage> message = fleet::Parse(bytes);
  if (!message) return 0;
  FUZZ_CHECK(size <= fleet::kMostMessageBytes);
  FUZZ_CHECK(fleet::Format(*message) == bytes);
  FUZZ_CHECK(fleet::IsBannable(message->address));
  FUZZ_CHECK(fleet::IsHostName(message->host));
  FUZZ_CHECK(message->holdSeconds >= 0 && message->holdSeconds <= fleet::kLongestHoldSeconds);
  FUZZ_CHECK((message->kind == fleet::BanKind::kLifted) == (message->holdSeconds == 0));
  FUZZ_CHECK(fleet::SubjectFor(message->address).find_first_of(" *>") == std::string::npos);
  return 0;
}
