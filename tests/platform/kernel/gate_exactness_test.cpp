// The gated fetch against a fresh dump of the same namespace: the gate may answer from its
// last table only while that table is what a dump would give.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/kernel/linux_tcp_stack.h"
#include "platform/kernel/table_gate.h"
#include "platform/kernel/tcp_change_counter.h"
#include "support/own_netns.h"

namespace platform {
namespace {

using namespace testing_support;
using namespace support;
using Clock = std::chrono::steady_clock;

#define REQUIRE_WATCH_CAPABILITIES()   \
  do {                                 \
    REQUIRE_CAPABILITY(CAP_SYS_ADMIN); \
    REQUIRE_CAPABILITY(CAP_BPF);       \
    REQUIRE_CAPABILITY(CAP_PERFMON);   \
    REQUIRE_CAPABILITY(CAP_NET_ADMIN); \
  } while (false)

// A gated stack and a plain one, in the namespace of the thread that makes them.
struct Stacks {
  TcpChangeCounter changes;
  LinuxTcpStack gated;
  LinuxTcpStack fresh;

  Stacks() {
    if (const int error = changes.Load(); error != 0)
      throw std::runtime_error(std::string("loading the change counter: ") + std::strerror(error));
    gated.WatchChanges(changes);
  }
};

// A look at the gated table between two fresh dumps; it counts only when the two agree,
// for otherwise the table moved while it was looked at.
struct Look {
  std::vector<Row> gated;
  std::vector<Row> fresh;
  Clock::time_point began;  // before the gated fetch
  Clock::time_point ended;  // after it
  bool still = false;
};

Look LookAt(Stacks& stacks) {
  Look look;
  const std::uint64_t counted = *stacks.changes.Generation();
  look.fresh = Fetch(stacks.fresh);
  look.began = Clock::now();
  look.gated = Fetch(stacks.gated);
  look.ended = Clock::now();
  // Two equal dumps can hide a connection that came and went between them (on a loaded
  // machine there is time for that), and the gated fetch between them may have seen it:
  // the counter tells whether any announced change happened at all. The tracepoint fires
  // just before a state is stored, so the second dump waits until after its reading.
  const std::uint64_t recounted = *stacks.changes.Generation();
  look.still = Fetch(stacks.fresh) == look.fresh && recounted == counted;
  return look;
}

// The gated table is the fresh one at the first look at which the table holds still.
testing::AssertionResult StillLookAgrees(Stacks& stacks) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const Look look = LookAt(stacks);
    if (!look.still) continue;
    if (look.gated == look.fresh) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "gated:\n"
                                       << ToString(look.gated) << "fresh:\n"
                                       << ToString(look.fresh);
  }
  return testing::AssertionFailure() << "the table never held still";
}

// Fetches until the gate hands the same table out twice: it answers from its last table.
// (A dump's buffer is made while the last one is still held: two dumps never share one.)
testing::AssertionResult Settle(TcpStack& gated) {
  std::uint8_t* last = nullptr;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint8_t* table = nullptr;
    if (const int error = gated.AllocateAndGetTcpExTableFromStack(&table); error != 0)
      return testing::AssertionFailure() << "fetch: " << std::strerror(error);
    gated.FreeTable(table);
    if (table == last) return testing::AssertionSuccess();
    last = table;
  }
  return testing::AssertionFailure() << "the gate dumped at every fetch";
}

// The gated table is the fresh one, rows and order: the first after a change, which the
// gate dumps, and the one it then hands out without asking the kernel.
testing::AssertionResult GatedAsFresh(Stacks& stacks) {
  if (auto dumped = StillLookAgrees(stacks); !dumped) return dumped << "(as dumped)";
  if (auto settled = Settle(stacks.gated); !settled) return settled;
  if (auto kept = StillLookAgrees(stacks); !kept) return kept << "(as kept)";
  return testing::AssertionSuccess();
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t ClosedPort() {
  Fd probe = Listen(Loopback());
  return PortOf(probe.get());
}

sockaddr_in Peer(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    throw std::runtime_error("getpeername");
  return peer;
}

void Send(int fd) {
  const char byte = 'x';
  if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) throw std::runtime_error("send");
}

void Receive(int fd) {
  char byte;
  if (::recv(fd, &byte, 1, 0) != 1) throw std::runtime_error("recv");
}

// The row of `fresh`'s last table for the socket at local `end` towards `peer`.
TcpRow RowOf(const sockaddr_in& end, const sockaddr_in& peer) {
  return TcpRow{kTcpDeleteTcb, end.sin_addr.s_addr, end.sin_port, peer.sin_addr.s_addr, peer.sin_port};
}

TEST(GatedFetch, EqualsAFreshDumpAfterEachEvent) {
  REQUIRE_WATCH_CAPABILITIES();
  InOwnNetns([] {
    Stacks stacks;
    EXPECT_TRUE(GatedAsFresh(stacks)) << "empty";

    Fd listener = Listen(Loopback());
    const sockaddr_in server = LocalEndpoint(listener.get());
    EXPECT_TRUE(GatedAsFresh(stacks)) << "listen";

    Fd a = ConnectFrom(RandomLoopbackAddress(), server);
    Fd a_peer = Accept(listener.get());
    EXPECT_TRUE(GatedAsFresh(stacks)) << "connect and accept";

    Send(a.get());
    Receive(a_peer.get());
    Send(a_peer.get());
    Receive(a.get());
    EXPECT_TRUE(GatedAsFresh(stacks)) << "data both ways";

    Fd b = ConnectFrom(RandomLoopbackAddress(), server);
    Fd b_peer = Accept(listener.get());
    Fd c = ConnectFrom(RandomLoopbackAddress(), server);
    Fd c_peer = Accept(listener.get());
    Fd d = ConnectFrom(RandomLoopbackAddress(), server);
    Fd d_peer = Accept(listener.get());
    EXPECT_TRUE(GatedAsFresh(stacks)) << "three more";

    a.Reset();
    EXPECT_TRUE(GatedAsFresh(stacks)) << "the client closes (FIN_WAIT2 and CLOSE_WAIT)";
    a_peer.Reset();
    EXPECT_TRUE(GatedAsFresh(stacks)) << "then the server (TIME_WAIT)";

    d_peer.Reset();
    EXPECT_TRUE(GatedAsFresh(stacks)) << "the server closes first";
    d.Reset();
    EXPECT_TRUE(GatedAsFresh(stacks)) << "then the client";

    ResetOnClose(b.get());
    b.Reset();
    EXPECT_TRUE(GatedAsFresh(stacks)) << "reset";

    const sockaddr_in c_end = LocalEndpoint(c.get());
    EXPECT_EQ(stacks.fresh.SetTcpEntry(RowOf(c_end, server), kUnknownRow), 0);
    EXPECT_TRUE(GatedAsFresh(stacks)) << "SOCK_DESTROY";

    Fd refused(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in nowhere = Endpoint(Loopback(), ClosedPort());
    EXPECT_NE(::connect(refused.get(), reinterpret_cast<const sockaddr*>(&nowhere), sizeof nowhere), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_TRUE(GatedAsFresh(stacks)) << "connection refused";

    listener.Reset();
    c_peer.Reset();
    EXPECT_TRUE(GatedAsFresh(stacks)) << "the listener and the last peer close";
  });
}

// The fetch's cheap path: the same buffer again, no copy; never one the caller still holds.
TEST(GatedFetch, HandsAStillTableOutAgainButNeverTwiceAtOnce) {
  REQUIRE_WATCH_CAPABILITIES();
  InOwnNetns([] {
    Stacks stacks;
    Fd listener = Listen(Loopback());
    Fd client = ConnectFrom(RandomLoopbackAddress(), LocalEndpoint(listener.get()));
    Fd peer = Accept(listener.get());
    EXPECT_TRUE(Settle(stacks.gated)) << "a still table is dumped again and again";

    std::uint8_t* held = nullptr;
    std::uint8_t* second = nullptr;
    ASSERT_EQ(stacks.gated.AllocateAndGetTcpExTableFromStack(&held), 0);
    ASSERT_EQ(stacks.gated.AllocateAndGetTcpExTableFromStack(&second), 0);
    EXPECT_NE(held, second);
    EXPECT_EQ(std::memcmp(held, second, 4 + 24 * 3), 0);
    stacks.gated.FreeTable(held);
    stacks.gated.FreeTable(second);
  });
}

// A row the kernel drops without an event (a timewait socket destroyed) stays in the gated
// table until the next probe, and no later.
TEST(GatedFetch, RowsThatGoUnannouncedGoWithinAProbePeriod) {
  REQUIRE_WATCH_CAPABILITIES();
  InOwnNetns([] {
    Stacks stacks;
    Fd listener = Listen(Loopback());
    const sockaddr_in server = LocalEndpoint(listener.get());
    Fd client = ConnectFrom(RandomLoopbackAddress(), server);
    Fd peer = Accept(listener.get());
    const sockaddr_in client_end = LocalEndpoint(client.get());
    client.Reset();
    peer.Reset();
    const Row time_wait{kTcpTimeWait, client_end.sin_addr.s_addr, client_end.sin_port, server.sin_addr.s_addr,
                        server.sin_port};
    ASSERT_TRUE(GatedAsFresh(stacks));
    const std::vector<Row> before = Fetch(stacks.fresh);
    ASSERT_NE(std::find(before.begin(), before.end(), time_wait), before.end()) << ToString(before);

    ASSERT_EQ(stacks.fresh.SetTcpEntry(RowOf(client_end, server), kUnknownRow), 0);
    const Clock::time_point destroyed = Clock::now();
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 10000) << "the table never held still";
      const Look look = LookAt(stacks);
      ASSERT_EQ(std::find(look.fresh.begin(), look.fresh.end(), time_wait), look.fresh.end());
      if (!look.still) continue;
      if (look.gated == look.fresh) break;
      ASSERT_LT(look.began - destroyed, TableGate::kProbePeriod) << "gated:\n" << ToString(look.gated);
    }
  });
}

// Connections opening and closing on several threads; the test looks once a tick.
class Churn {
 public:
  explicit Churn(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this, i] { Run(i); });
  }
  ~Churn() {
    stop_ = true;
    for (auto& worker : workers_) worker.join();
  }
  std::string Failure() const { return failure_; }

 private:
  struct Pair {
    Fd client;
    Fd server;
  };

  void Run(unsigned seed) {
    try {
      std::mt19937 random(static_cast<std::uint32_t>(std::random_device{}() + seed));
      Fd listener = Listen(Loopback());
      const sockaddr_in server = LocalEndpoint(listener.get());
      std::vector<Pair> open;
      while (!stop_) {
        const auto action = random() % 6;
        if (action <= 1 || open.empty()) {
          if (open.size() < 60) {
            Pair pair{ConnectFrom(RandomLoopbackAddress(), server), Fd()};
            pair.server = Accept(listener.get());
            open.push_back(std::move(pair));
          }
        } else {
          const std::size_t k = random() % open.size();
          Pair& pair = open[k];
          if (action == 2) {
            Send(pair.client.get());
            Receive(pair.server.get());
            continue;
          }
          if (action == 3) ResetOnClose(pair.client.get());
          if (action == 5) {
            pair.server.Reset();  // the server closes first
          } else {
            pair.client.Reset();
          }
          open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      }
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }

  std::atomic<bool> stop_{false};
  std::string failure_;
  std::vector<std::thread> workers_;
};

// SYN_RECV, FIN_WAIT2 and TIME_WAIT: the rows that may come and go without an event.
bool MayLag(const Row& row) {
  return row.state == kTcpSynReceived || row.state == kTcpFinWait2 || row.state == kTcpTimeWait;
}

// Rows in one table and not in the other, each once for each time it is missing.
std::vector<Row> Difference(std::vector<Row> a, std::vector<Row> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<Row> out;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

TEST(GatedFetch, UnderChurnHidesNoAnnouncedChangeAndLagsNoLongerThanAProbePeriod) {
  REQUIRE_WATCH_CAPABILITIES();
  InOwnNetns([] {
    Stacks stacks;
    std::map<Row, Clock::time_point>
        lagging;  // each lagging row, since the end of the look that first showed it
    int still = 0;
    {
      Churn churn(4);
      const Clock::time_point end = Clock::now() + std::chrono::seconds(4);
      while (Clock::now() < end) {
        const Look look = LookAt(stacks);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!look.still) continue;
        ++still;
        std::map<Row, Clock::time_point> now_lagging;
        for (const Row& row : Difference(look.gated, look.fresh)) {
          ASSERT_TRUE(MayLag(row)) << "the gate hid a change of " << ToString(row);
          const auto seen = lagging.find(row);
          const Clock::time_point since = seen != lagging.end() ? seen->second : look.ended;
          // A look that began a probe period after the one that first showed the row probed.
          ASSERT_LT(look.began - since, TableGate::kProbePeriod) << "still lagging: " << ToString(row);
          now_lagging[row] = since;
        }
        lagging = std::move(now_lagging);
      }
      ASSERT_EQ(churn.Failure(), "");
    }
    EXPECT_GT(still, 20) << "the table hardly ever held still for a look";
  });
}

// Letting wait: urgent are the connections from one address only, or none.
class OneAddress final : public ConnectionUrgency {
 public:
  explicit OneAddress(std::uint32_t address) : address_(address) {}
  bool IsUrgent(std::uint32_t, std::uint32_t, std::uint32_t remoteAddr, std::uint32_t) const override {
    return remoteAddr == address_;
  }

 private:
  std::uint32_t address_;
};

// A fetch of the gated stack: its rows, and whether it handed out the table before it
// again (a dump's buffer is made while the last one is still held: two dumps never share one).
struct GatedLook {
  std::vector<Row> rows;
  bool kept = false;
};

GatedLook FetchGated(TcpStack& gated, std::uint8_t** last) {
  std::uint8_t* table = nullptr;
  if (const int error = gated.AllocateAndGetTcpExTableFromStack(&table); error != 0)
    throw std::runtime_error(std::string("fetch: ") + std::strerror(error));
  GatedLook look;
  look.kept = table == *last;
  *last = table;
  std::uint32_t count;
  std::memcpy(&count, table, sizeof count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TcpExRow row;
    std::memcpy(&row, table + 4 + std::size_t{i} * sizeof row, sizeof row);
    look.rows.push_back(Row{row.State, row.LocalAddr, static_cast<std::uint16_t>(row.LocalPort),
                            row.RemoteAddr, static_cast<std::uint16_t>(row.RemotePort)});
  }
  gated.FreeTable(table);
  return look;
}

bool FromAddress(const Row& row, std::uint32_t address) {
  return row.remote_addr == address && row.state != kTcpListen && row.state != kTcpTimeWait;
}

// The server's row of a connection from `client` to `server`.
Row ServerRow(const sockaddr_in& server, const sockaddr_in& client) {
  return Row{kTcpEstablished, server.sin_addr.s_addr, server.sin_port, client.sin_addr.s_addr,
             client.sin_port};
}

bool Holds(const std::vector<Row>& rows, const Row& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

TEST(GatedFetchLettingWait, AnUrgentConnectionIsInTheNextTableAnotherMayWait) {
  REQUIRE_WATCH_CAPABILITIES();
  InOwnNetns([] {
    const std::uint32_t urgent_client = RandomLoopbackAddress();
    const OneAddress urgency(urgent_client);
    Stacks stacks;
    stacks.gated.LetWait(&urgency);
    Fd listener = Listen(Loopback());
    const sockaddr_in server = LocalEndpoint(listener.get());
    std::uint8_t* last = nullptr;

    // A connection of another address is left out of the next table, unless by then the
    // period since the last complete look has run out (a slow machine): then try again.
    bool waited = false;
    std::vector<Fd> open;
    for (int attempt = 0; attempt < 20 && !waited; ++attempt) {
      ASSERT_TRUE(Settle(stacks.gated));
      FetchGated(stacks.gated, &last);
      const Clock::time_point settled = Clock::now();
      open.push_back(ConnectFrom(RandomLoopbackAddress(), server));
      open.push_back(Accept(listener.get()));
      const sockaddr_in client = LocalEndpoint(open[open.size() - 2].get());
      const GatedLook look = FetchGated(stacks.gated, &last);
      if (Clock::now() - settled >= TableGate::kProbePeriod / 2) continue;
      EXPECT_TRUE(look.kept);
      EXPECT_FALSE(Holds(look.rows, ServerRow(server, client))) << ToString(look.rows);
      waited = true;
    }
    EXPECT_TRUE(waited) << "every attempt ran past the period";

    ASSERT_TRUE(Settle(stacks.gated));
    Fd client = ConnectFrom(urgent_client, server);
    Fd peer = Accept(listener.get());
    const GatedLook look = FetchGated(stacks.gated, &last);
    EXPECT_FALSE(look.kept);
    EXPECT_TRUE(Holds(look.rows, ServerRow(server, LocalEndpoint(client.get())))) << ToString(look.rows);
  });
}

bool Readable(int descriptor, int timeout_ms) {
  pollfd ready{descriptor, POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms) == 1;
}

// The stack's news: none before it knows the rules; then a banned address's connection makes
// the descriptor readable, another's does not, and the fetch that takes the news in holds it.
TEST(GatedFetchLettingWait, NewsComeForAnUrgentConnectionAloneAndTheFetchTakesThem) {
  REQUIRE_WATCH_CAPABILITIES();
  InOwnNetns([] {
    const std::uint32_t banned = RandomLoopbackAddress();
    const OneAddress urgency(banned);
    Stacks stacks;
    stacks.gated.LetWait(&urgency);
    EXPECT_EQ(stacks.gated.NewsDescriptor(), -1) << "no rules yet: nothing to wake the guard for";
    UrgencyRules rules;
    rules.MaxConex = 1000;
    stacks.gated.FollowUrgency(rules);
    stacks.gated.FollowBan(IpAddress::FromV4(banned), true);
    const int news = stacks.gated.NewsDescriptor();
    ASSERT_GE(news, 0);
    Fd listener = Listen(Loopback());
    const sockaddr_in server = LocalEndpoint(listener.get());
    std::uint8_t* last = nullptr;
    FetchGated(stacks.gated, &last);
    EXPECT_LE(stacks.gated.NextLookDue(), Clock::now() + TableGate::kProbePeriod);

    std::vector<Fd> open;
    open.push_back(ConnectFrom(RandomLoopbackAddress(), server));
    open.push_back(Accept(listener.get()));
    EXPECT_FALSE(Readable(news, 0)) << "an address the pass would only count";
    open.push_back(ConnectFrom(banned, server));
    open.push_back(Accept(listener.get()));
    EXPECT_TRUE(Readable(news, 5000)) << "a banned address";
    const GatedLook look = FetchGated(stacks.gated, &last);
    EXPECT_TRUE(Holds(look.rows, ServerRow(server, LocalEndpoint(open[2].get())))) << ToString(look.rows);
    EXPECT_FALSE(Readable(news, 0)) << "the fetch took the news in";

    stacks.gated.FollowBan(IpAddress::FromV4(banned), false);
    open.push_back(ConnectFrom(banned, server));
    open.push_back(Accept(listener.get()));
    EXPECT_FALSE(Readable(news, 0)) << "the ban was lifted";
    stacks.gated.LetWait(nullptr);
    EXPECT_EQ(stacks.gated.NewsDescriptor(), -1) << "nothing waits: the guard fetches at every tick";
  });
}

// Under churn: a dumped table is a fresh one, rows and order; a kept one lacks no urgent
// connection, and what it does lack or still hold it does so for less than a period.
TEST(GatedFetchLettingWait, UnderChurnDumpsAreFreshAndKeptTablesLagNoLongerThanAPeriod) {
  REQUIRE_WATCH_CAPABILITIES();
  InOwnNetns([] {
    Stacks stacks;
    // The churn's clients are random loopback addresses: one of them, now and then, is urgent.
    const std::uint32_t urgent_client = RandomLoopbackAddress();
    const OneAddress urgency(urgent_client);
    stacks.gated.LetWait(&urgency);
    Fd listener = Listen(Loopback());
    const sockaddr_in server = LocalEndpoint(listener.get());
    std::map<Row, Clock::time_point> lagging;
    std::uint8_t* last = nullptr;
    int still = 0;
    int kept = 0;
    std::vector<Fd> urgent_open;
    {
      Churn churn(4);
      const Clock::time_point end = Clock::now() + std::chrono::seconds(4);
      for (int tick = 0; Clock::now() < end; ++tick) {
        if (tick % 25 == 0 && urgent_open.size() < 20) {
          urgent_open.push_back(ConnectFrom(urgent_client, server));
          urgent_open.push_back(Accept(listener.get()));
        }
        const std::uint64_t counted = *stacks.changes.Generation();
        const std::vector<Row> fresh = Fetch(stacks.fresh);
        const Clock::time_point began = Clock::now();
        const GatedLook gated = FetchGated(stacks.gated, &last);
        const Clock::time_point ended = Clock::now();
        const bool quiet = Fetch(stacks.fresh) == fresh && *stacks.changes.Generation() == counted;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A lag is counted from the first look after the last dump that showed it.
        if (!gated.kept) lagging.clear();
        if (!quiet) continue;
        ++still;
        if (!gated.kept) {
          ASSERT_EQ(gated.rows, fresh) << "a dump that is not fresh";
          continue;
        }
        ++kept;
        for (const Row& row : fresh) {
          if (FromAddress(row, urgent_client)) {
            ASSERT_TRUE(Holds(gated.rows, row)) << "urgent: " << ToString(row);
          }
        }
        std::map<Row, Clock::time_point> now_lagging;
        for (const Row& row : Difference(gated.rows, fresh)) {
          const auto seen = lagging.find(row);
          const Clock::time_point since = seen != lagging.end() ? seen->second : ended;
          ASSERT_LT(began - since, TableGate::kProbePeriod) << "still lagging: " << ToString(row);
          now_lagging[row] = since;
        }
        lagging = std::move(now_lagging);
      }
      ASSERT_EQ(churn.Failure(), "");
    }
    EXPECT_GT(still, 20) << "the table hardly ever held still for a look";
    EXPECT_GT(kept, 0) << "every change was dumped at once";
  });
}

// Records the ring had no room for: the counter says so, and the table is fresh again.
TEST(GatedFetchLettingWait, LostRecordsAreCountedAndTheTableIsDumped) {
  REQUIRE_WATCH_CAPABILITIES();
  InOwnNetns([] {
    const OneAddress urgency(0);  // nothing is urgent
    Stacks stacks;
    stacks.gated.LetWait(&urgency);
    Fd listener = Listen(Loopback());
    const sockaddr_in server = LocalEndpoint(listener.get());
    std::uint8_t* last = nullptr;
    ASSERT_TRUE(Settle(stacks.gated));
    FetchGated(stacks.gated, &last);
    const std::uint64_t lost = *stacks.changes.Lost();
    // Four records a connection: the ring holds 8,192. One stays open to be seen.
    Fd stays;
    Fd stays_peer;
    for (int i = 0; i < 3000; ++i) {
      Fd client = ConnectFrom(RandomLoopbackAddress(), server);
      Fd peer = Accept(listener.get());
      if (i == 2999) {
        stays = std::move(client);
        stays_peer = std::move(peer);
      }
    }
    EXPECT_GT(*stacks.changes.Lost(), lost);
    const sockaddr_in client = Peer(stays_peer.get());
    const GatedLook look = FetchGated(stacks.gated, &last);
    EXPECT_FALSE(look.kept);
    EXPECT_TRUE(Holds(look.rows, ServerRow(server, client))) << ToString(look.rows);
  });
}

}  // namespace
}  // namespace platform
