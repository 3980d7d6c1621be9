// A whole scan pass (copy and walk) against the copy alone, on scripted tables with a
// share of rows from a few flooding addresses, with no yield and with a yield that
// behaves like the window's: about 0.7 us of work, run at most once a millisecond.
//
//   bench_scan_pass --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "common/window_like_yield.h"
#include "guard/connection_snapshot.h"
#include "guard/guard_events.h"
#include "guard/guard_state.h"
#include "guard/guard_window.h"
#include "guard/host_actions.h"
#include "guard/scan_pass.h"
#include "guard/stderr_report.h"
#include "platform/tcp_stack.h"
#include "platform/yield.h"
#include "support/scripted_tcp_stack.h"

namespace {

constexpr std::int32_t kMaxConex = 20;
constexpr int kFlooders = 3;
constexpr std::uint16_t kGamePort = 7777;

std::uint32_t Addr(unsigned a, unsigned b, unsigned c, unsigned d) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::uint32_t NetPort(unsigned port) { return (port & 0xFFu) << 8 | (port >> 8 & 0xFFu); }

// `rows` established connections to the game port: `floodPercent` of them from a few
// flooding addresses, the rest one each from distinct clients. Scattered, the rows come
// in a random order as the kernel's hash tables list them, so the flooders' rows
// interleave and each one past the maximum finds another address last on the ban list:
// a new entry and a log line for every such row. Grouped, each flooder's rows are
// together and it is banned once.
enum Order { kGrouped = 0, kScattered = 1 };

std::vector<platform::TcpExRow> MakeTable(int rows, int floodPercent, Order order) {
  std::vector<platform::TcpExRow> table;
  const int flood = rows * floodPercent / 100;
  const std::uint32_t host = Addr(192, 168, 1, 10);
  for (int i = 0; i < rows; ++i) {
    const auto n = static_cast<unsigned>(i);
    const unsigned flooder =
        order == kScattered ? n % kFlooders : n * kFlooders / static_cast<unsigned>(flood + 1);
    const std::uint32_t remote =
        i < flood ? Addr(203, 0, 113, 1 + flooder) : Addr(10, n >> 16 & 0xFF, n >> 8 & 0xFF, n & 0xFF);
    table.push_back(
        {platform::kTcpEstablished, host, NetPort(kGamePort), remote, NetPort(1024 + n % 60000), 1000});
  }
  std::mt19937 random(7);
  if (order == kScattered) {
    std::shuffle(table.begin(), table.end(), random);
  } else {
    std::shuffle(table.begin() + flood, table.end(), random);
  }
  return table;
}

class BenchWindow final : public guard::GuardWindow {
 public:
  void SetLabel1Caption(const std::string& caption) override { benchmark::DoNotOptimize(caption.data()); }
};

// With windowLike, a yield like the window's; otherwise none.
void InstallYield(bool windowLike) {
  if (!windowLike) {
    platform::SetYield(nullptr);
    return;
  }
  platform::SetYield(bench::WindowLikeYield());
}

std::string MakeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

std::vector<platform::TcpExRow> TableFor(const benchmark::State& bench) {
  return MakeTable(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)),
                   static_cast<Order>(bench.range(3)));
}

// Args: rows, flood percent, window-like yield (0/1), order (grouped 0, scattered 1).
void BM_Copy(benchmark::State& bench) {
  support::ScriptedTcpStack stack;
  stack.rows6 = support::DualStackListeners({kGamePort});  // the game server listens on [::]
  stack.rows = TableFor(bench);
  ModGetStack::UseStack(stack);
  ModGetStack::Reset();
  ModGetStack::TcpTableChanged();
  InstallYield(bench.range(2) != 0);
  for (auto _ : bench) ModGetStack::BuildConnectionTable();
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
  platform::SetYield(nullptr);
  ModGetStack::Reset();
}

void BM_Pass(benchmark::State& bench) {
  support::ScriptedTcpStack stack;
  stack.rows6 = support::DualStackListeners({kGamePort});  // the game server listens on [::]
  stack.rows = TableFor(bench);
  ModGetStack::UseStack(stack);
  ModGetStack::Reset();
  ModGetStack::TcpTableChanged();
  const std::string folder = MakeFolder();
  BenchWindow window;
  // The pass's events go where the program's go: each ban's line to standard error.
  guard::ObserverList events;
  guard::StderrReport journal;
  events.Attach(journal);
  guard::HostActions actions(folder, events);
  guard::GuardState state;
  state.MaxConex = kMaxConex;
  InstallYield(bench.range(2) != 0);
  std::int64_t logLines = 0;
  std::size_t cuts = 0;
  for (auto _ : bench) {
    // Each pass meets the flood afresh: an empty ban list and no log.
    bench.PauseTiming();
    cuts += stack.cuts.size();
    stack.ClearCuts();
    state.List1.Clear();
    std::filesystem::remove(std::filesystem::path(folder) / "log.txt");
    bench.ResumeTiming();
    guard::RefreshList(state, window, actions);
    logLines += state.List1.Count();  // one line per new entry
  }
  const auto passes = static_cast<double>(bench.iterations());
  cuts += stack.cuts.size();
  bench.counters["cuts"] = static_cast<double>(cuts) / passes;
  bench.counters["logLines"] = static_cast<double>(logLines) / passes;
  bench.counters["tally"] = state.List2.Count();
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
  platform::SetYield(nullptr);
  ModGetStack::Reset();
  std::filesystem::remove_all(folder);
}

void Sizes(benchmark::internal::Benchmark* b, std::initializer_list<int> orders) {
  for (const int order : orders) {
    for (const int yield : {0, 1}) {
      for (const int rows : {1000, 10000, 50000}) {
        for (const int flood : {1, 10, 50}) b->Args({rows, flood, yield, order});
      }
    }
  }
  b->ArgNames({"rows", "flood%", "yield", "scattered"})->Unit(benchmark::kMicrosecond);
}

// The copy does the same work in either order.
BENCHMARK(BM_Copy)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {kScattered}); });
BENCHMARK(BM_Pass)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {kGrouped, kScattered}); });

}  // namespace

BENCHMARK_MAIN();
