#include "guard/guard_settings.h"

namespace guard {

GuardSettings PrepareSettings(const settings::Settings& loaded) {
  return {loaded.MaxConex,   loaded.BanTicks,     loaded.NPermitidos,
          loaded.BlockPorts, loaded.AllowedPorts, ParseIgnoreList(loaded.IgnoredAddresses),
          loaded.Ipv6,       loaded.Ipv6Prefix};
}

}  // namespace guard
