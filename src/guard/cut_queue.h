#pragma once
// The cuts of a pass, from the request made when the pass asks for one to the answer told
// when the pass has ended. The stack gets them as they come, a batch at a time and the
// pass's first at once, so that it cuts while the pass goes on; the answers are told in
// the order the pass asked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "guard/guard_events.h"
#include "platform/tcp_stack.h"

namespace guard {

class CutQueue {
 public:
  CutQueue() = default;
  // Waits for the answers of cuts still under way: they land in the queue's room.
  ~CutQueue();
  CutQueue(const CutQueue&) = delete;
  CutQueue& operator=(const CutQueue&) = delete;

  // The cut of slot `index` of the last copy, for `reason`: its request is made now, from
  // what the slot holds (see ModGetStack::OrderCut).
  void Add(std::int32_t index, CutReason reason);
  // Hands the stack every cut not handed yet.
  void Send();
  // Sends what is left, waits for the stack's answers and tells `events` of each cut asked
  // for since the last call, in the order asked: made, or refused with the stack's errno
  // (EINVAL for a slot that gave no request, which nothing was sent for). The texts are the
  // slots' as the last copy wrote them. The queue is then empty.
  void Tell(GuardObserver& events);

 private:
  static constexpr std::size_t kBatch = 64;
  struct Asked {
    std::int32_t index;
    CutReason reason;
    int order;  // its request among the chunk's orders, or -1 for none
  };
  // Room for a batch of cuts, that stays where it is while the stack answers into it.
  struct Chunk {
    std::array<platform::CutOrder, kBatch> orders;
    std::array<int, kBatch> answers;
    std::array<Asked, kBatch> asked;
    std::size_t askedCount = 0;
    std::size_t orderCount = 0;
    std::size_t handed = 0;  // orders the stack has
  };
  void Send(Chunk& chunk);

  std::vector<std::unique_ptr<Chunk>> chunks_;  // kept for the next pass
  std::size_t inUse_ = 0;
  platform::TcpStack* stack_ = nullptr;  // the one the cuts under way went to
};

}  // namespace guard
