#include "guard/scan_pass.h"

#include <charconv>
#include <cstddef>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

#include "guard/attack_log.h"
#include "guard/connection_cutter.h"
#include "guard/connection_snapshot.h"
#include "platform/yield.h"

namespace guard {
namespace {

using ModGetStack::ConnectionSlot;

constexpr std::string_view kTotalCaption = "Total Conexiones = ";
constexpr std::string_view kBanMessage = "Ataque Dos Detectado - Ip Bloqueda = ";
constexpr const char* kBanTitle = "Seguridad Zelt-Quenby[xD]";
constexpr std::int32_t kErrorIcon = 3;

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

// The tally rows by (remote address, local port), so a row costs O(1) however long the
// tally grows. Only the pass writes the tally, so an index built along with it stays
// true for the pass; the texts are still compared with the lists themselves.
// Open addressing in one block sized for every row of the table: the walk allocates
// nothing per row and never rehashes.
class TallyIndex {
 public:
  explicit TallyIndex(std::size_t rows) {
    std::size_t capacity = 16;
    while (capacity < 2 * rows) capacity *= 2;
    slots_.assign(capacity, Slot{0, kEmpty});
  }

  int Find(const GuardState& state, std::string_view address, std::string_view port) const {
    const std::size_t key = Key(address, port);
    for (std::size_t at = key & Mask(); slots_[at].row != kEmpty; at = (at + 1) & Mask()) {
      const Slot& slot = slots_[at];
      if (slot.key == key && state.List2.Text(slot.row) == address && state.List3.Text(slot.row) == port) {
        return slot.row;
      }
    }
    return -1;
  }

  // At most one row per examined connection, so the table stays at most half full.
  void Add(std::string_view address, std::string_view port, int row) {
    const std::size_t key = Key(address, port);
    std::size_t at = key & Mask();
    while (slots_[at].row != kEmpty) at = (at + 1) & Mask();
    slots_[at] = Slot{key, row};
  }

 private:
  static constexpr int kEmpty = -1;
  struct Slot {
    std::size_t key;
    int row;
  };

  static std::size_t Key(std::string_view address, std::string_view port) {
    const std::hash<std::string_view> hash;
    const std::size_t mixed = hash(address) * 0x9e3779b97f4a7c15u ^ hash(port);
    return mixed ^ (mixed >> 29);
  }
  std::size_t Mask() const { return slots_.size() - 1; }

  std::vector<Slot> slots_;
};

const ConnectionSlot& Slot(std::int32_t index) { return ModGetStack::Connections[static_cast<std::size_t>(index)]; }

// The tally holds only the digits the pass writes; anything else reads as 0.
std::int64_t CountOf(const std::string& text) {
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  return error == std::errc{} && end == text.data() + text.size() ? count : 0;
}

std::string Decimal(std::int64_t value) {
  char text[24];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void BanAction(GuardState& state, GuardWindow& window, std::int32_t index) {
  ModGetStack::CloseConnection(index);
  const ConnectionSlot& slot = Slot(index);
  window.Popup(std::string(kBanMessage) + slot.RemoteAddress, kBanTitle, kErrorIcon);
  const int banned = state.List1.Count();
  if (banned == 0 || state.List1.Text(banned - 1) != slot.RemoteAddress) {
    state.List1.Append(slot.RemoteAddress);
    // A log that cannot be written does not undo the ban; the next ban tries again.
    AppendToLog(window.ProgramFolder(), AttackLogLine(slot, window.LocalTime()));
  }
}

void Tally(GuardState& state, GuardWindow& window, TallyIndex& tally, std::int32_t index) {
  const ConnectionSlot& slot = Slot(index);
  const int row = tally.Find(state, slot.RemoteAddress, slot.LocalPort);
  if (row < 0) {
    tally.Add(slot.RemoteAddress, slot.LocalPort, state.List2.Count());
    state.List2.Append(slot.RemoteAddress);
    state.List3.Append(slot.LocalPort);
    state.List4.Append("1");
    return;
  }
  const std::int64_t count = CountOf(state.List4.Text(row)) + 1;
  state.List4.Replace(row, Decimal(count));
  if (count >= state.MaxConex) BanAction(state, window, index);
}

void Examine(GuardState& state, GuardWindow& window, TallyIndex& tally, std::int32_t index) {
  // A row the copy left alone still holds a connection of an earlier table.
  if (!ModGetStack::WrittenByLastCopy(index)) return;
  const ConnectionSlot& slot = Slot(index);

  if (!state.ShowListening && slot.State == "2") return;
  if (slot.LocalAddress == slot.RemoteAddress || slot.RemoteAddress == "127.0.0.1" ||
      slot.RemoteAddress == "0.0.0.0") {
    return;
  }

  if (state.BlockPorts == 1) {
    state.PortAllowed = false;
    if (state.List5.Contains(slot.LocalPort)) state.PortAllowed = true;
    if (!state.PortAllowed) {
      ModGetStack::CloseConnection(index);
      return;
    }
  }

  if (state.List1.Count() >= 1 && state.List1.Contains(slot.RemoteAddress)) {
    ModGetStack::CloseConnection(index);
    platform::Yield();
  }

  Tally(state, window, tally, index);
}

}  // namespace

void RefreshList(GuardState& state, GuardWindow& window) {
  ProcessingScope processing(state.Processing);
  state.List2.Clear();
  state.List3.Clear();
  state.List4.Clear();
  ModGetStack::BuildConnectionTable();
  platform::Yield();

  // Every row, the last one included.
  const std::int32_t last = ModGetStack::LastConnectionIndex();
  TallyIndex tally(static_cast<std::size_t>(last < 0 ? 0 : last + 1));
  for (std::int32_t i = 0; i <= last; ++i) Examine(state, window, tally, i);

  const std::int32_t total = ModGetStack::ConnectionCount;
  window.SetLabel1Caption(std::string(kTotalCaption) + (total >= 0 ? " " : "") + Decimal(total));
}

}  // namespace guard
