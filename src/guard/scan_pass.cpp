#include "guard/scan_pass.h"

#include <charconv>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "guard/ban_action.h"
#include "guard/connection_rule.h"
#include "guard/connection_snapshot.h"
#include "platform/hash_mix.h"
#include "platform/row_index.h"
#include "platform/yield.h"

namespace guard {
namespace {

using ModGetStack::ConnectionSlot;

constexpr std::string_view kTotalCaption = "Total Conexiones = ";

// Processing is true for the whole pass and false after it, however the pass ends.
class ProcessingScope {
 public:
  explicit ProcessingScope(bool& processing) : processing_(processing) { processing_ = true; }
  ~ProcessingScope() { processing_ = false; }
  ProcessingScope(const ProcessingScope&) = delete;
  ProcessingScope& operator=(const ProcessingScope&) = delete;

 private:
  bool& processing_;
};

// The tally holds only the digits the pass writes; anything else reads as 0.
std::int64_t TallyCount(const std::string& text) {
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  return error == std::errc{} && end == text.data() + text.size() ? count : 0;
}

std::string DecimalText(std::int64_t value) {
  char text[24];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The tally's rows by (remote address, local port), so a row costs O(1) however long the
// tally grows. Only the pass writes the tally, so an index built along with it stays true
// for the pass; the texts are still compared with the lists themselves.
std::uint64_t TallyKey(std::string_view address, std::string_view port) {
  const std::hash<std::string_view> hash;
  return platform::MixHash(hash(address), hash(port));
}

void Tally(GuardState& state, PassActions& actions, platform::RowIndex& tally, std::int32_t index) {
  const ConnectionSlot& slot = ModGetStack::ConnectionAt(index);
  // An IPv6 connection is counted under its prefix.
  const std::string& address = ModGetStack::CountedAs(index);
  const std::uint64_t key = TallyKey(address, slot.LocalPort);
  const std::uint32_t found = tally.Find(key, [&](std::uint32_t row) {
    const int at = static_cast<int>(row);
    return state.List2.Text(at) == address && state.List3.Text(at) == slot.LocalPort;
  });
  if (found == platform::RowIndex::kNoRow) {
    tally.Add(key, static_cast<std::uint32_t>(state.List2.Count()));
    state.List2.Append(address);
    state.List3.Append(slot.LocalPort);
    state.List4.Append("1");
    return;
  }
  const int row = static_cast<int>(found);
  const std::int64_t count = TallyCount(state.List4.Text(row)) + 1;
  state.List4.Replace(row, DecimalText(count));
  if (count >= state.MaxConex) BanAction(state, actions, index);
}

void Examine(GuardState& state, PassActions& actions, platform::RowIndex& tally, std::int32_t index) {
  // A row the copy left alone still holds a connection of an earlier table.
  const platform::TcpExRow* row = ModGetStack::CopiedRow(index);
  const platform::Tcp6ExRow* row6 = ModGetStack::CopiedRow6(index);
  if (row == nullptr && row6 == nullptr) return;
  const ConnectionSlot& slot = ModGetStack::ConnectionAt(index);
  const RowTexts texts{slot.RemoteAddress, slot.LocalPort};
  switch (row6 != nullptr ? TreatmentOf6(state, *row6, slot.LocalPort) : TreatmentOf(state, *row, &texts)) {
    case Treatment::PassOver: return;
    case Treatment::CutPortBlocked: actions.Cut(index, CutReason::PortBlocked); return;
    case Treatment::CutBanned:
      actions.Cut(index, CutReason::Banned);
      platform::Yield();
      break;
    case Treatment::Count: break;
  }
  Tally(state, actions, tally, index);
}

}  // namespace

void RefreshList(GuardState& state, GuardWindow& window, PassActions& actions) {
  ProcessingScope processing(state.Processing);
  state.List2.Clear();
  state.List3.Clear();
  state.List4.Clear();
  ModGetStack::BuildConnectionTable();
  platform::Yield();
  // Before any row is judged: only the connections of the table's listeners count.
  FindListeners(state);

  // Every row, the last one included.
  const std::int32_t last = ModGetStack::LastConnectionIndex();
  // At most one tally row per examined connection.
  platform::RowIndex tally;
  tally.Reset(static_cast<std::size_t>(last < 0 ? 0 : last + 1));
  for (std::int32_t i = 0; i <= last; ++i) Examine(state, actions, tally, i);
  actions.PassEnded();

  const std::int32_t total = ModGetStack::ConnectionCount;
  window.SetLabel1Caption(std::string(kTotalCaption) + (total >= 0 ? " " : "") + DecimalText(total));
}

void FindListeners(GuardState& state) {
  state.Listening.Clear();
  const std::int32_t last = ModGetStack::LastConnectionIndex();
  for (std::int32_t i = 0; i <= last; ++i) {
    const platform::TcpExRow* row = ModGetStack::CopiedRow(i);
    if (row != nullptr && row->State == platform::kTcpListen)
      state.Listening.AddV4(row->LocalAddr, row->LocalPort);
  }
  const platform::TcpStack* stack = ModGetStack::Stack();
  if (stack == nullptr || ModGetStack::TcpTableBuffer == nullptr) return;
  for (const platform::Tcp6ExRow& row : stack->Tcp6Rows(ModGetStack::TcpTableBuffer))
    if (row.State == platform::kTcpListen) state.Listening.AddV6(row.LocalAddr, row.LocalPort);
}

}  // namespace guard
