#include "guard/net_detect.h"

#include <cstdint>

namespace NetDetect {
namespace {
platform::NetworkProbe* probe = nullptr;
}

void UseProbe(platform::NetworkProbe& newProbe) { probe = &newProbe; }

bool IsOnline() {
  if (probe == nullptr) return false;
  std::uint32_t flags = 0;
  return probe->InternetGetConnectedState(&flags, 0) != 0;
}

}  // namespace NetDetect
