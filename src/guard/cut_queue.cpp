#include "guard/cut_queue.h"

#include <cerrno>
#include <span>
#include <string_view>
#include <utility>

#include "guard/connection_cutter.h"
#include "guard/connection_snapshot.h"

namespace guard {

CutQueue::~CutQueue() {
  if (stack_ != nullptr) stack_->FinishCuts();
}

void CutQueue::Add(std::int32_t index, CutReason reason) {
  if (inUse_ == 0 || chunks_[inUse_ - 1]->askedCount == kBatch) {
    if (inUse_ == chunks_.size()) chunks_.push_back(std::make_unique<Chunk>());
    Chunk& fresh = *chunks_[inUse_++];
    fresh.askedCount = fresh.orderCount = fresh.handed = 0;
  }
  Chunk& chunk = *chunks_[inUse_ - 1];
  Asked& asked = chunk.asked[chunk.askedCount++];
  asked = {index, reason, -1};
  if (ModGetStack::OrderCut(index, chunk.orders[chunk.orderCount]))
    asked.order = static_cast<int>(chunk.orderCount++);
  // The pass's first cut goes at once, as a lone cut would; the rest in batches.
  const bool first = inUse_ == 1 && asked.order == 0;
  if (first || chunk.askedCount == kBatch) Send(chunk);
}

void CutQueue::Send(Chunk& chunk) {
  if (chunk.handed == chunk.orderCount) return;
  stack_ = ModGetStack::Stack();
  if (stack_ == nullptr) return;
  const std::size_t count = chunk.orderCount - chunk.handed;
  stack_->StartCuts(std::span(chunk.orders.data() + chunk.handed, count),
                    std::span(chunk.answers.data() + chunk.handed, count));
  chunk.handed = chunk.orderCount;
}

void CutQueue::Send() {
  for (std::size_t c = 0; c < inUse_; ++c) Send(*chunks_[c]);
}

void CutQueue::Tell(GuardObserver& events) {
  Send();
  if (platform::TcpStack* stack = std::exchange(stack_, nullptr)) stack->FinishCuts();
  // Empty before the first event: an observer that throws leaves no cut to tell twice.
  const std::size_t used = std::exchange(inUse_, 0);
  for (std::size_t c = 0; c < used; ++c) {
    const Chunk& chunk = *chunks_[c];
    for (std::size_t a = 0; a < chunk.askedCount; ++a) {
      const Asked& asked = chunk.asked[a];
      Cut cut;
      if (asked.index >= 0 && static_cast<std::size_t>(asked.index) < ModGetStack::Connections.size()) {
        const ModGetStack::ConnectionSlot& slot = ModGetStack::ConnectionAt(asked.index);
        cut.remoteAddress = slot.RemoteAddress;
        cut.localPort = slot.LocalPort;
        cut.remotePort = slot.RemotePort;
      }
      cut.reason = asked.reason;
      cut.error = asked.order >= 0 ? chunk.answers[static_cast<std::size_t>(asked.order)] : EINVAL;
      if (cut.error == 0) {
        events.OnConnectionCut(cut);
      } else {
        events.OnCutRefused(cut);
      }
    }
  }
}

}  // namespace guard
