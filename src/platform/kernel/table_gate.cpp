#include "platform/kernel/table_gate.h"

namespace platform {

TableGate::Look TableGate::Next(Clock::time_point now) {
  if (generation_ == nullptr) return Look::kDump;
  seen_ = __atomic_load_n(generation_, __ATOMIC_ACQUIRE);
  if (!standing_ || seen_ != dumped_ || !settled_) return Look::kDump;
  return now - last_look_ >= kProbePeriod ? Look::kProbe : Look::kNone;
}

void TableGate::Dumped(Clock::time_point now) {
  settled_ = standing_ && seen_ == dumped_;
  dumped_ = seen_;
  standing_ = true;
  last_look_ = now;
}

}  // namespace platform
