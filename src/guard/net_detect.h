#pragma once
#include "platform/network_probe.h"

namespace NetDetect {

// The probe IsOnline asks. Must be set before the first tick.
void UseProbe(platform::NetworkProbe& probe);

bool IsOnline();

}  // namespace NetDetect
