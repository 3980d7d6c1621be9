#pragma once
// Stand-ins for what the guard talks to: the scripted TCP stack, a recording window, a
// probe with a switch, and a fixture that gives every test a clean module and its own
// folder for log.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "guard/connection_cutter.h"
#include "guard/connection_snapshot.h"
#include "guard/guard_events.h"
#include "guard/guard_state.h"
#include "guard/guard_window.h"
#include "guard/host_actions.h"
#include "guard/net_detect.h"
#include "guard/scan_pass.h"
#include "guard/stderr_report.h"
#include "platform/host_addresses.h"
#include "platform/ip_address.h"
#include "platform/network_probe.h"
#include "platform/tcp_stack.h"
#include "platform/yield.h"
#include "support/scripted_tcp_stack.h"

namespace guard_test {

// Cuts slot `index` alone, as the pass's actions would, and waits for the stack's answer
// (into *answer when given). False, with nothing sent, when the slot gives no request.
inline bool CutSlot(std::int32_t index, int* answer = nullptr) {
  platform::CutOrder order;
  if (!ModGetStack::OrderCut(index, order)) return false;
  int answered = 0;
  ModGetStack::Stack()->StartCuts({&order, 1}, {&answered, 1});
  ModGetStack::Stack()->FinishCuts();
  if (answer != nullptr) *answer = answered;
  return true;
}

// A dotted quad as it lies in a row: first octet in the lowest byte.
inline std::uint32_t Addr(std::string_view dotted) {
  std::uint32_t octets[4] = {};
  int k = 0;
  for (char c : dotted) {
    if (c == '.') {
      ++k;
    } else {
      octets[k] = octets[k] * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(octets[0]), static_cast<unsigned char>(octets[1]),
      static_cast<unsigned char>(octets[2]), static_cast<unsigned char>(octets[3])};
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// A host-order port as it lies in a row: network order in the low 16 bits.
inline std::uint32_t NetPort(std::uint16_t port) {
  return static_cast<std::uint32_t>((port & 0xFF) << 8 | port >> 8);
}

inline platform::TcpExRow Row(std::uint32_t state, std::string_view local, std::uint16_t localPort,
                              std::string_view remote, std::uint16_t remotePort, std::uint32_t pid = 0) {
  return {state, Addr(local), NetPort(localPort), Addr(remote), NetPort(remotePort), pid};
}

constexpr const char* kHost = "192.168.1.10";
constexpr std::uint16_t kGamePort = 7777;

// An established connection from `remote`:`remotePort` to the host's game port (or `localPort`).
inline platform::TcpExRow Conn(std::string_view remote, std::uint16_t remotePort,
                               std::uint16_t localPort = kGamePort) {
  return Row(platform::kTcpEstablished, kHost, localPort, remote, remotePort);
}

// `rows` connections from `remote`, from remote ports 10000 up.
inline std::vector<platform::TcpExRow> Flood(int rows, std::string_view remote = "198.51.100.7") {
  std::vector<platform::TcpExRow> table;
  for (int i = 0; i < rows; ++i) table.push_back(Conn(remote, static_cast<std::uint16_t>(10000 + i)));
  return table;
}

using support::ScriptedTcpStack;

class SwitchProbe final : public platform::NetworkProbe {
 public:
  int InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved) override {
    ++calls;
    flagsSeen = *flags;
    reservedSeen = reserved;
    *flags = 0x40;
    return online ? 1 : 0;
  }
  bool online = true;
  int calls = 0;
  std::uint32_t flagsSeen = 0xFFFFFFFF;
  std::uint32_t reservedSeen = 0xFFFFFFFF;
};

// The host's own addresses, as a test sets them; `announced` ones become the host's at the
// next Refresh, as the kernel's news would.
class FakeHostAddresses final : public platform::HostAddresses {
 public:
  bool IsOwn(const platform::IpAddress& address) const override { return own.count(address) != 0; }
  void Refresh() override {
    if (!announced.empty()) ++version;
    own.insert(announced.begin(), announced.end());
    announced.clear();
  }
  std::uint64_t Version() const override { return version; }
  void Add(std::string_view text) {
    own.insert(*platform::ParseIpAddress(text));
    ++version;
  }
  void Remove(std::string_view text) {
    own.erase(*platform::ParseIpAddress(text));
    ++version;
  }
  void Announce(std::string_view text) { announced.insert(*platform::ParseIpAddress(text)); }
  std::set<platform::IpAddress> own;
  std::set<platform::IpAddress> announced;
  std::uint64_t version = 0;
};

struct Balloon {
  std::string message;
  std::string title;
  std::int32_t iconType;
  bool operator==(const Balloon&) const = default;
};

class RecordingWindow final : public guard::GuardWindow {
 public:
  void SetLabel1Caption(const std::string& caption) override { label1.push_back(caption); }

  std::vector<std::string> label1;
};

// The balloons the tray would show: the alerts, each followed by a hook.
class BalloonRecorder final : public guard::GuardObserver {
 public:
  BalloonRecorder(std::vector<Balloon>& balloons, std::function<void()>& after)
      : balloons_(balloons), after_(after) {}
  void OnAlert(const guard::Alert& alert) override {
    balloons_.push_back({std::string(alert.message), std::string(alert.title), alert.iconType});
    if (after_) after_();
  }

 private:
  std::vector<Balloon>& balloons_;
  std::function<void()>& after_;
};

// Names the cases of a parameterised table after their `name` field.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

inline std::string BanMessage(std::string_view address) {
  return "Ataque Dos Detectado - Ip Bloqueda = " + std::string(address);
}

inline std::vector<std::string> Texts(const guard::TextList& list) {
  std::vector<std::string> texts;
  for (int k = 0; k < list.Count(); ++k) texts.push_back(list.Text(k));
  return texts;
}

// A local date and time, month counted from 1.
inline std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

class GuardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ModGetStack::UseStack(stack);
    ModGetStack::Reset();
    // The host's server accepts on these ports, on every address of both families.
    stack.rows6 = support::DualStackListeners({kGamePort, 80, 22, 5});
    NetDetect::UseProbe(probe);
    platform::SetYield(nullptr);
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-guard-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    now = LocalTime(2026, 3, 7, 18, 5, 9);
    LogTo(folder);
  }

  void TearDown() override {
    platform::SetYield(nullptr);
    ModGetStack::Reset();
    EXPECT_EQ(stack.HeldTables(), 0u) << "a fetched table was never returned";
    EXPECT_EQ(stack.strayTables, 0) << "a table returned twice or not ours";
    std::filesystem::remove_all(folder);
  }

  // The program's own actions, logging to `logFolder` at `now`, with the balloons recorded
  // and standard error told as the program tells it.
  void LogTo(const std::string& logFolder) {
    actions.emplace(logFolder, events, [this] { return now; });
  }

  // Fetches `rows` as the tick's change test would, then copies them into the slots.
  void Copy(std::vector<platform::TcpExRow> rows) {
    stack.rows = std::move(rows);
    ModGetStack::TcpTableChanged();
    ModGetStack::BuildConnectionTable();
  }

  // Fetches `rows` as the tick's change test would, then runs one pass over them.
  void Pass(std::vector<platform::TcpExRow> rows) {
    stack.rows = std::move(rows);
    ModGetStack::TcpTableChanged();
    guard::RefreshList(state, window, *actions);
  }

  std::string LogText() const {
    std::ifstream in(std::filesystem::path(folder) / "log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ScriptedTcpStack stack;
  SwitchProbe probe;
  RecordingWindow window;
  guard::GuardState state;
  std::string folder;
  std::tm now{};
  std::vector<Balloon> balloons;
  std::function<void()> onBalloon;  // runs after each balloon is recorded
  BalloonRecorder balloonRecorder{balloons, onBalloon};
  guard::StderrReport journal;
  guard::ObserverList events = Observing({&balloonRecorder, &journal});
  std::optional<guard::HostActions> actions;

 private:
  static guard::ObserverList Observing(std::initializer_list<guard::GuardObserver*> observers) {
    guard::ObserverList list;
    for (guard::GuardObserver* observer : observers) list.Attach(*observer);
    return list;
  }
};

}  // namespace guard_test
