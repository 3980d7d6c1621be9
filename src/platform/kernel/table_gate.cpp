#include "platform/kernel/table_gate.h"

namespace platform {

TableGate::Look TableGate::Next(Clock::time_point now, bool urgent) {
  if (generation_ == nullptr) return Look::kDump;
  seen_before_ = seen_;
  seen_before_at_ = seen_at_;
  looked_before_ = looked_;
  looked_ = true;
  seen_ = __atomic_load_n(generation_, __ATOMIC_ACQUIRE);
  seen_at_ = now;
  if (lost_ != nullptr) lost_seen_ = __atomic_load_n(lost_, __ATOMIC_ACQUIRE);
  return let_wait_ ? NextLettingWait(now, urgent) : NextOnEveryChange(now);
}

void TableGate::Note(Clock::time_point now) {
  if (generation_ == nullptr) return;
  looked_ = true;
  seen_ = __atomic_load_n(generation_, __ATOMIC_ACQUIRE);
  seen_at_ = now;
}

TableGate::Look TableGate::NextOnEveryChange(Clock::time_point now) {
  if (!standing_ || seen_ != dumped_ || !settled_) return Look::kDump;
  return now - last_look_ >= kProbePeriod ? Look::kProbe : Look::kNone;
}

TableGate::Look TableGate::NextLettingWait(Clock::time_point now, bool urgent) {
  if (!standing_ || urgent || lost_seen_ != lost_dumped_) return Look::kDump;
  if (seen_ == complete_) {
    complete_at_ = now;
    return now - last_look_ >= kProbePeriod ? Look::kProbe : Look::kNone;
  }
  // Behind: a change since complete_at_ has not reached the table, nor may have one the
  // last dump was told of just before it was visible.
  return now - complete_at_ >= kProbePeriod ? Look::kDump : Look::kNone;
}

void TableGate::Dumped(Clock::time_point now) {
  settled_ = standing_ && seen_ == dumped_;
  dumped_ = seen_;
  standing_ = true;
  last_look_ = now;
  lost_dumped_ = lost_seen_;
  // Every change told of by the Next before this one is visible to the dump; those told of
  // since may not be yet, and were at most that Next ago.
  if (seen_before_ == seen_) {
    complete_ = seen_;
    complete_at_ = now;
  } else {
    complete_ = seen_before_;
    // With no Next before, the changes before the first dump are of any age.
    complete_at_ = looked_before_ ? seen_before_at_ : now - kProbePeriod;
  }
}

}  // namespace platform
