// What the window's views cost a scan pass: the same pass over a scripted table of 50,000
// rows, once into the lists of a shown main window (every change reaches a list view, and
// the yields let the views lay out and paint) and once into bare lists with no window.
// Both passes yield through the window's throttled yield. And the passes of a busy server's
// steady churn, 200 rows of which a few change from one pass to the next, without the
// views, with them, and with every pass's changes painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <vector>

#include "guard/connection_snapshot.h"
#include "guard/guard_engine.h"
#include "guard/guard_events.h"
#include "guard/host_actions.h"
#include "guard/scan_pass.h"
#include "support/scripted_tcp_stack.h"
#include "ui/frm_main.h"
#include "ui/paint_pacer.h"
#include "ui/throttled_yield.h"

namespace {

constexpr int kRows = 50'000;
// High enough that nobody is banned: the pass only tallies, which is what the views show.
constexpr std::int32_t kNoBan = 1'000'000;

// A host for the guard with no window behind it.
class NoWindow final : public guard::GuardWindow {
 public:
  void SetLabel1Caption(const std::string& caption) override { caption_ = caption; }

 private:
  std::string caption_;
};

// The window's total line, as the engine tells it.
class WindowTotal final : public guard::GuardWindow {
 public:
  explicit WindowTotal(guard::GuardObserver& window) : window_(window) {}
  void SetLabel1Caption(const std::string& caption) override {
    window_.OnTableCounted(ModGetStack::ConnectionCount, caption);
  }

 private:
  guard::GuardObserver& window_;
};

// `sources` remote addresses share the rows: 50,000 gives one tally row per connection,
// 500 a flood from few addresses.
std::vector<platform::TcpExRow> Table(int sources) {
  std::vector<platform::TcpExRow> rows;
  rows.reserve(kRows + 1);
  for (int i = 0; i < kRows; ++i) {
    const auto remote = static_cast<std::uint32_t>(0x0B000000 + i % sources);
    rows.push_back(support::Connection(remote, 7777, static_cast<std::uint16_t>(1024 + i % 60000)));
  }
  return rows;
}

// One pass per iteration; the table gains or loses its extra row each time, so that the
// change test sees a new row count and holds a fresh table, as it does before a real pass.
// Nobody is banned, so the actions are never called: they only fill the pass's place for them.
void Passes(benchmark::State& run, guard::GuardState& state, guard::GuardWindow& window, int sources) {
  QTemporaryDir folder;
  guard::ObserverList nobody;
  guard::HostActions actions(folder.path().toStdString(), nobody);
  support::ScriptedTcpStack stack;
  stack.rows6 = support::DualStackListeners({7777});  // the game server listens on [::]
  stack.rows = Table(sources);
  ModGetStack::Reset();
  ModGetStack::UseStack(stack);
  ui::InstallWindowYield();
  state.MaxConex = kNoBan;
  for (auto _ : run) {
    if (stack.rows.size() == kRows) {
      stack.rows.push_back(support::Connection(0x0C000001, 7777, 999));
    } else {
      stack.rows.pop_back();
    }
    if (!ModGetStack::TcpTableChanged()) run.SkipWithError("the change test saw no change");
    guard::RefreshList(state, window, actions);
  }
  run.counters["tally_rows"] = state.List2.Count();
  ModGetStack::Reset();
}

void BM_PassWithoutViews(benchmark::State& run) {
  guard::GuardState state;
  NoWindow window;
  Passes(run, state, window, static_cast<int>(run.range(0)));
}

void BM_PassWithViews(benchmark::State& run) {
  QTemporaryDir folder;
  // No clock beside the window: the clock's own work is not the views' cost.
  guard::GuardEngine engine(folder.path().toStdString());
  FrmMain window(engine, folder.path(), 0);
  WindowTotal total(window);
  window.show();
  QApplication::processEvents();
  Passes(run, window.State(), total, static_cast<int>(run.range(0)));
}

// A busy server's table: 200 connections from 20 addresses, and in each next table three
// of them gone and three new ones come, at places of the kernel's choosing; nobody banned.
std::vector<std::vector<platform::TcpExRow>> ChurnTables() {
  std::mt19937 random(12);
  std::uint16_t port = 20000;
  auto next = [&] {
    const std::uint16_t remotePort = port++;
    return support::Connection(0x0B000001 + remotePort % 20U, 7777, remotePort);
  };
  std::vector<platform::TcpExRow> table;
  for (int i = 0; i < 200; ++i) table.push_back(next());
  std::vector<std::vector<platform::TcpExRow>> tables;
  for (int copy = 0; copy < 1000; ++copy) {
    for (int k = 0; k < 3; ++k) {
      table.erase(table.begin() + static_cast<std::ptrdiff_t>(random() % table.size()));
      table.insert(table.begin() + static_cast<std::ptrdiff_t>(random() % (table.size() + 1)), next());
    }
    tables.push_back(table);
  }
  return tables;
}

// One pass per iteration over the next table of the churn, and a turn of the event loop
// after it, as between two ticks: what a pass over a busy server's table costs beyond its
// dump. With the views, their updates are in it; repaints, paced to a few a second on the
// real window, are not.
void Churn(benchmark::State& run, guard::GuardState& state, guard::GuardWindow& window) {
  QTemporaryDir folder;
  guard::ObserverList nobody;
  guard::HostActions actions(folder.path().toStdString(), nobody);
  support::ScriptedTcpStack stack;
  stack.rows6 = support::DualStackListeners({7777});  // the game server listens on [::]
  const std::vector<std::vector<platform::TcpExRow>> tables = ChurnTables();
  ModGetStack::Reset();
  ModGetStack::UseStack(stack);
  ui::InstallWindowYield();
  state.MaxConex = kNoBan;
  std::size_t next = 0;
  for (auto _ : run) {
    stack.rows = tables[next++ % tables.size()];
    if (!ModGetStack::TcpTableChanged()) run.SkipWithError("the change test saw no change");
    guard::RefreshList(state, window, actions);
    QApplication::processEvents();
  }
  run.counters["tally_rows"] = state.List2.Count();
  ModGetStack::Reset();
}

void BM_ChurnWithoutViews(benchmark::State& run) {
  guard::GuardState state;
  NoWindow window;
  Churn(run, state, window);
}

void BM_ChurnWithViews(benchmark::State& run) {
  QTemporaryDir folder;
  guard::GuardEngine engine(folder.path().toStdString());
  FrmMain window(engine, folder.path(), 0);
  WindowTotal total(window);
  window.show();
  QApplication::processEvents();
  Churn(run, window.State(), total);
}

// The same, with every pass's changes painted before the next (the window's pacing taken
// away): what the repaint of a pass's changes costs on top of telling the views.
void BM_ChurnPainted(benchmark::State& run) {
  QTemporaryDir folder;
  guard::GuardEngine engine(folder.path().toStdString());
  FrmMain window(engine, folder.path(), 0);
  WindowTotal total(window);
  delete window.findChild<ui::PaintPacer*>();
  window.show();
  QApplication::processEvents();
  Churn(run, window.State(), total);
}

BENCHMARK(BM_PassWithoutViews)->Arg(kRows)->Arg(kRows / 100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassWithViews)->Arg(kRows)->Arg(kRows / 100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChurnWithoutViews)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ChurnWithViews)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ChurnPainted)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
