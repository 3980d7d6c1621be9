#include "platform/kernel/counted_rows.h"

#include <algorithm>

#include "platform/counted_states.h"

namespace platform {

void CountedRows::Count(const Tuple& socket) { ++counts_.Insert(PairOf(socket)); }

void CountedRows::Appeared(const Tuple& socket) {
  bool added = false;
  counted_.Insert(socket, &added);
  if (!added) return;
  Count(socket);
  pending_.push_back(Pending{socket, batch_});
}

void CountedRows::Gone(const Tuple& socket) {
  if (!counted_.Erase(socket)) return;
  std::uint32_t* count = counts_.Find(PairOf(socket));
  if (count != nullptr && --*count == 0) counts_.Erase(PairOf(socket));
  const auto pending =
      std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.socket == socket; });
  if (pending != pending_.end()) {
    *pending = pending_.back();
    pending_.pop_back();
  }
}

void CountedRows::BeginDump() {
  kept_aside_.clear();
  for (const Pending& pending : pending_)
    if (pending.batch == batch_) kept_aside_.push_back(pending.socket);
  counted_.Clear();
  counts_.Clear();
  pending_.clear();
}

void CountedRows::AddDumped(const TcpExRow& row) {
  if (!IsCountedTableState(row.State)) return;
  const Tuple socket = TupleOf(row);
  // Two rows of one tuple (a request socket and the connection it became, met by one walk)
  // are two rows to the guard too.
  counted_.Insert(socket);
  Count(socket);
}

void CountedRows::EndDump() {
  for (const Tuple& socket : kept_aside_) Appeared(socket);
  kept_aside_.clear();
}

std::uint32_t CountedRows::Count(std::uint32_t remoteAddr, std::uint32_t localPort) const {
  const std::uint32_t* count = counts_.Find(Pair{remoteAddr, localPort});
  return count != nullptr ? *count : 0;
}

}  // namespace platform
