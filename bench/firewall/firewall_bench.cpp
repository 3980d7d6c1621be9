// Time of the firewall table's transactions, each timed from the call until it returns:
// the kernel has committed the batch by then, so this is also the time from the end of a
// guard's pass to its bans being in force.
//   create            Create() over a table of the same name: table, set, chain, rule
//   add N             one Update() putting N new addresses in the set
//   remove N          one Update() taking the same N out again
//   nft -f            the same N added by the nft program, from a file (a table of its own)
// with N addresses into an empty set, and N more into a set that already holds some; and
//   after a pass      a scan pass over a table of 1,000 flooding addresses, five
//                     connections each (MaxConex 5), bans them all; then the clock's one
//                     update of the set, timed from the pass's end until it returns.
//   the ban list      the keeper bringing the set in step with a ban list of L addresses,
//                     all in the set, after N new bans (and some lifted): the comparison
//                     with the list and the update together, as a pass's bans wait for them;
//                     and the comparison alone, with a firewall that takes every update at once.
// It runs in a network namespace of its own (it needs CAP_SYS_ADMIN and CAP_NET_ADMIN),
// which ends with the process, tables and all.
//
//   firewall_bench [--runs R]     (21 runs of each; nft -f 5)
#include <arpa/inet.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "guard/connection_snapshot.h"
#include "guard/firewall_keeper.h"
#include "guard/guard_events.h"
#include "guard/guard_state.h"
#include "guard/guard_window.h"
#include "guard/host_actions.h"
#include "guard/scan_pass.h"
#include "platform/kernel/nft_ban_set.h"
#include "support/scripted_tcp_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "firewall_bench: %s\n", what.c_str());
  std::_Exit(1);
}

void Check(int error, const char* what) {
  if (error != 0) Die(std::string(what) + ": " + std::strerror(error));
}

double Milliseconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Summary(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  char out[96];
  std::snprintf(out, sizeof out, "%.2f (%.2f to %.2f)", samples[samples.size() / 2], samples.front(),
                samples.back());
  return out;
}

// `count` distinct addresses from 10.0.0.0 on, starting at the `first`th.
std::vector<std::uint32_t> Addresses(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  out.reserve(count);
  for (std::uint32_t i = first; i < first + count; ++i) out.push_back(htonl(0x0A000000U + i));
  return out;
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) Die(command + " failed");
}

// The nft program adding the same addresses from a file, as a script-based guard would,
// into a table of its own (ours is closed to every other socket).
double NftFile(const std::vector<std::uint32_t>& addresses) {
  std::string script = "add element inet nftbench banned {";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addresses[i], dotted, sizeof dotted);
    script += (i == 0 ? " " : ", ") + std::string(dotted);
  }
  script += " }\n";
  char path[] = "/tmp/firewall-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
    Die("temporary file");
  ::close(fd);
  Shell("nft flush set inet nftbench banned");
  const double ms = Milliseconds([&] { Shell(std::string("nft -f ") + path); });
  ::unlink(path);
  return ms;
}

struct Row {
  std::uint32_t batch;
  std::uint32_t already;  // addresses in the set before each batch
};

// The window as the pass sees it: nothing to show.
class NoWindow final : public guard::GuardWindow {
 public:
  void SetLabel1Caption(const std::string&) override {}
};

// A pass that bans 1,000 interleaved addresses, then the set's update the clock makes
// after it: the time from the pass's end to the bans being in the kernel.
double AfterAPass(platform::NftBanSet& firewall, const std::string& folder) {
  Check(firewall.Create(), "create");
  std::vector<platform::TcpExRow> rows;
  for (std::uint32_t connection = 0; connection < 5; ++connection)
    for (std::uint32_t address : Addresses(0, 1000))
      rows.push_back({platform::kTcpEstablished, htonl(0xC0A8010AU), htons(7777), address,
                      htons(static_cast<std::uint16_t>(10000 + connection)), 0});
  support::ScriptedTcpStack stack;
  stack.rows6 = support::DualStackListeners({7777});  // the game server listens on [::]
  stack.rows = rows;
  ModGetStack::UseStack(stack);
  ModGetStack::Reset();
  guard::GuardState state;
  state.MaxConex = 5;
  NoWindow window;
  guard::ObserverList nobody;
  guard::HostActions actions(folder, nobody);
  actions.UseFirewall(&firewall);
  if (const int error = actions.StartFirewall(state.List1); error != 0)
    Die("the firewall: " + std::to_string(error));
  ModGetStack::TcpTableChanged();
  guard::RefreshList(state, window, actions);
  if (state.List1.Count() != 1000) Die("the pass banned " + std::to_string(state.List1.Count()));
  const double ms = Milliseconds([&] { actions.EnforceBans(state.List1); });
  ModGetStack::Reset();
  return ms;
}

// Dotted texts of Addresses(first, count), as the ban list holds them.
std::vector<std::string> Texts(std::uint32_t first, std::uint32_t count) {
  std::vector<std::string> out;
  for (const std::uint32_t address : Addresses(first, count)) {
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    out.emplace_back(dotted);
  }
  return out;
}

struct ListRow {
  std::uint32_t listed;  // addresses on the list, and in the set, before
  std::uint32_t banned;  // then appended
  std::uint32_t lifted;  // and the oldest this many taken off
};

// A firewall that takes every change at once: what is left is the guard's own work.
class NoKernel final : public platform::BanFirewall {
 public:
  int Create() override { return 0; }
  int Update(std::span<const std::uint32_t>, std::span<const std::uint32_t>) override { return 0; }
  int UpdateWithIpv6(std::span<const std::uint32_t>, std::span<const std::uint32_t>,
                     std::span<const platform::IpAddress>, std::span<const platform::IpAddress>) override {
    return 0;
  }
  int Remove() override { return 0; }
};

// One Follow after the list changed, from the call until it returns.
double ListUpdate(platform::BanFirewall& firewall, const ListRow& row) {
  guard::TextList list;
  for (std::string& text : Texts(0, row.listed)) list.Append(std::move(text));
  guard::FirewallKeeper keeper(firewall, [](const guard::FirewallNews&) {});
  Check(keeper.Start(list), "start");
  for (std::string& text : Texts(row.listed, row.banned)) list.Append(std::move(text));
  for (std::uint32_t k = 0; k < row.lifted; ++k) list.RemoveAt(0);
  const double ms = Milliseconds([&] { keeper.Follow(list); });
  if (!keeper.State().inUse || keeper.State().updates.count != 2) Die("the keeper's update failed");
  keeper.Stop();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else
      Die("usage: firewall_bench [--runs R]");
  }
  if (::unshare(CLONE_NEWNET) != 0) Die(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
  Shell("nft add table inet nftbench && nft add set inet nftbench banned '{ type ipv4_addr; }'");

  platform::NftBanSet firewall("velmora-bench");
  Check(firewall.Create(), "create");
  std::vector<double> creates;
  for (int r = 0; r < runs; ++r) creates.push_back(Milliseconds([&] { Check(firewall.Create(), "create"); }));
  std::printf("Create (table, set, chain and rule, replacing the last), ms: %s\n\n",
              Summary(creates).c_str());

  std::printf("One batch, ms: median (min to max)\n\n");
  std::printf("| addresses in the batch | already in the set | add | remove | `nft -f` add |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Row row : {Row{1000, 0}, Row{10000, 0}, Row{20000, 0}, Row{1000, 10000}}) {
    std::fprintf(stderr, "batches of %u into %u ...\n", row.batch, row.already);
    Check(firewall.Create(), "create");
    Check(firewall.Update(Addresses(0, row.already), {}), "fill");
    std::vector<double> adds, removes, nft;
    for (int r = 0; r < runs; ++r) {
      // Fresh addresses every run, past those already in the set.
      const auto batch = Addresses(row.already + static_cast<std::uint32_t>(r) * row.batch, row.batch);
      adds.push_back(Milliseconds([&] { Check(firewall.Update(batch, {}), "add"); }));
      removes.push_back(Milliseconds([&] { Check(firewall.Update({}, batch), "remove"); }));
      if (r < 5 && row.already == 0) nft.push_back(NftFile(batch));
    }
    std::printf("| %u | %u | %s | %s | %s |\n", row.batch, row.already, Summary(adds).c_str(),
                Summary(removes).c_str(), nft.empty() ? "" : Summary(nft).c_str());
  }
  char folder[] = "/tmp/velmora-firewall-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) Die("mkdtemp");
  std::vector<double> afterPass;
  for (int r = 0; r < runs; ++r) afterPass.push_back(AfterAPass(firewall, folder));
  std::printf("\nA pass that bans 1,000 addresses, then the set's one update, from the pass's end, ms: %s\n",
              Summary(afterPass).c_str());
  Shell(std::string("rm -rf ") + folder);

  std::printf("\nThe set brought in step with the ban list, one update, ms: median (min to max)\n\n");
  std::printf(
      "| on the list before | new bans | lifted | update | the comparison alone |\n|---|---|---|---|---|\n");
  NoKernel noKernel;
  for (const ListRow row : {ListRow{10000, 10000, 0}, ListRow{19000, 1000, 0}, ListRow{20000, 1, 1}}) {
    std::vector<double> samples, alone;
    for (int r = 0; r < runs; ++r) {
      samples.push_back(ListUpdate(firewall, row));
      alone.push_back(ListUpdate(noKernel, row));
    }
    std::printf("| %u | %u | %u | %s | %s |\n", row.listed, row.banned, row.lifted, Summary(samples).c_str(),
                Summary(alone).c_str());
  }
  Check(firewall.Remove(), "remove table");
  return 0;
}
