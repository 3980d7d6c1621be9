// What the metrics cost the guard: a tick's hand-over of its figures to the endpoint's
// thread, side by side with the two other ways of handing them over (an atomic shared_ptr
// swap of a fresh copy, a copy under a mutex), alone and while a reader takes them as fast
// as it can; and, off the tick, the text of a scrape and a whole scrape over loopback.
//
//   bench_metrics
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "metrics/exposition.h"
#include "metrics/metrics_snapshot.h"
#include "metrics/snapshot_exchange.h"
#include "platform/http/text_endpoint.h"

namespace {

metrics::MetricsSnapshot Busy() {
  metrics::MetricsSnapshot s;
  s.rowsCounted = 10000;
  s.bansInForce = 1000;
  s.bansMade = {123456, 12, 0};
  s.cutsMade = 9876543;
  s.tableDumps = {100000, 50000};
  for (int k = 0; k < 1000; ++k) s.tickDuration.Observe(0.00001 * k);
  s.version = "1.0.0";
  return s;
}

// The three ways a tick may hand its figures over; each with a reader of its own.
struct TripleBuffer {
  metrics::SnapshotExchange<metrics::MetricsSnapshot> exchange;
  void Publish(const metrics::MetricsSnapshot& s) {
    exchange.Back() = s;
    exchange.Publish();
  }
  std::uint64_t Read() { return exchange.Newest().cutsMade; }
};

struct SharedPointerSwap {
  std::atomic<std::shared_ptr<const metrics::MetricsSnapshot>> current{
      std::make_shared<const metrics::MetricsSnapshot>()};
  void Publish(const metrics::MetricsSnapshot& s) {
    current.store(std::make_shared<const metrics::MetricsSnapshot>(s), std::memory_order_release);
  }
  std::uint64_t Read() { return current.load(std::memory_order_acquire)->cutsMade; }
};

struct MutexCopy {
  std::mutex mutex;
  metrics::MetricsSnapshot current;
  void Publish(const metrics::MetricsSnapshot& s) {
    const std::lock_guard lock(mutex);
    current = s;
  }
  std::uint64_t Read() {
    const std::lock_guard lock(mutex);
    const metrics::MetricsSnapshot copy = current;
    return copy.cutsMade;
  }
};

template <typename Handover>
void Publish(benchmark::State& state) {
  Handover handover;
  metrics::MetricsSnapshot s = Busy();
  std::atomic<bool> stop{false};
  std::thread reader;
  // Arg 1: a reader takes the figures over and over without a pause, as no scraper would.
  if (state.range(0) == 1) {
    reader = std::thread([&] {
      std::uint64_t seen = 0;
      while (!stop.load(std::memory_order_relaxed)) seen += handover.Read();
      benchmark::DoNotOptimize(seen);
    });
  }
  for (auto _ : state) {
    ++s.cutsMade;
    handover.Publish(s);
  }
  stop = true;
  if (reader.joinable()) reader.join();
}

void Exposition(benchmark::State& state) {
  const metrics::MetricsSnapshot s = Busy();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = metrics::Exposition(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void ScrapeOverLoopback(benchmark::State& state) {
  metrics::SnapshotExchange<metrics::MetricsSnapshot> exchange;
  exchange.Back() = Busy();
  exchange.Publish();
  platform::TextEndpoint endpoint;
  platform::ListenAddress address;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::memcpy(&address.socket, &v4, sizeof v4);
  address.length = sizeof v4;
  if (endpoint.Start(address, "/metrics", metrics::kExpositionContentType,
                     [&] { return metrics::Exposition(exchange.Newest()); }) != 0) {
    state.SkipWithError("cannot listen");
    return;
  }
  v4.sin_port = htons(static_cast<std::uint16_t>(endpoint.Port()));
  const std::string request = "GET /metrics HTTP/1.0\r\n\r\n";
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&v4), sizeof v4) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      state.SkipWithError("scrape failed");
      ::close(fd);
      break;
    }
    char buffer[8192];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }
}

}  // namespace

BENCHMARK_TEMPLATE(Publish, TripleBuffer)->ArgName("reader")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(Publish, SharedPointerSwap)->ArgName("reader")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(Publish, MutexCopy)->ArgName("reader")->Arg(0)->Arg(1);
BENCHMARK(Exposition);
BENCHMARK(ScrapeOverLoopback)->UseRealTime();
BENCHMARK_MAIN();
