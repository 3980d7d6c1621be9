// The installed service, run as its unit would run it: `cmake --install` into a folder of
// the test's own, the README's steps for the service's user, and the unit's command line
// started the way systemd starts it (its user, its capabilities, no new privileges, the
// environment a system service gets), in a network namespace of the test's own. systemd
// itself cannot run units on a machine whose first process is not systemd, as CI's is not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab/firewall_watch.h"
#include "lab/flood.h"
#include "lab/lab_needs.h"
#include "lab/netlab.h"
#include "support/flock_holder.h"
#include "support/own_netns.h"

namespace e2e {
namespace {

constexpr std::uint16_t kGamePort = 7777;  // the shipped Config.ini's Puerto1
constexpr const char* kUserTag = "velmora-test-";

// The [Service] settings of a unit, by key; the first value given wins.
std::map<std::string, std::string> ServiceSettings(const std::string& path) {
  std::map<std::string, std::string> settings;
  std::ifstream unit(path);
  bool service = false;
  for (std::string line; std::getline(unit, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      service = line == "[Service]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (service && equals != std::string::npos)
      settings.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return settings;
}

// "CAP_NET_ADMIN CAP_BPF" as setpriv names them: "+net_admin,+bpf".
std::string SetprivCapabilities(const std::string& unitList) {
  std::istringstream names(unitList);
  std::string out;
  for (std::string name; names >> name;) {
    std::string lower = name.substr(4);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += (out.empty() ? "+" : ",+") + lower;
  }
  return out;
}

// A system user made as the README makes the service's, under a name of the test's own;
// deleted on destruction, and left over from a killed run at the next.
class ServiceUser {
 public:
  ServiceUser() : name_(kUserTag + std::to_string(::getpid())) {
    DeleteLeftovers();
    Retrying({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
              "--shell", "/usr/sbin/nologin", name_});
  }
  ~ServiceUser() {
    try {
      Retrying({"userdel", name_});
    } catch (const std::exception&) {
      // The next run deletes it as a leftover.
    }
  }
  ServiceUser(const ServiceUser&) = delete;
  ServiceUser& operator=(const ServiceUser&) = delete;
  const std::string& name() const { return name_; }

 private:
  // Other programs may hold the password files' lock for a moment.
  static void Retrying(const std::vector<std::string>& argv) {
    for (int attempt = 0;; ++attempt) {
      try {
        Run(argv);
        return;
      } catch (const std::exception&) {
        if (attempt == 20) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
  static void DeleteLeftovers() {
    std::ifstream passwd("/etc/passwd");
    for (std::string line; std::getline(passwd, line);) {
      const std::string user = line.substr(0, line.find(':'));
      if (user.rfind(kUserTag, 0) != 0) continue;
      const long pid = std::strtol(user.c_str() + std::string(kUserTag).size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        try {
          Retrying({"userdel", user});
        } catch (const std::exception&) {
          // Another run may be deleting it.
        }
      }
    }
  }

  std::string name_;
};

// The runtime folder Qt makes for `user` in the temporary folder when it refuses the one it
// was given; removed on destruction, and left over from a killed run at the next.
class QtRuntimeFallback {
 public:
  explicit QtRuntimeFallback(const std::string& user) : path_(Path(user)) { RemoveLeftovers(); }
  ~QtRuntimeFallback() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  QtRuntimeFallback(const QtRuntimeFallback&) = delete;
  QtRuntimeFallback& operator=(const QtRuntimeFallback&) = delete;
  bool Made() const { return std::filesystem::exists(path_); }

 private:
  // The service gets no TMPDIR: its temporary folder is /tmp.
  static std::string Path(const std::string& user) { return "/tmp/runtime-" + user; }
  // Those of users the killed runs made, whose process has gone.
  static void RemoveLeftovers() {
    const std::string tag = std::string("runtime-") + kUserTag;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(tag, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + tag.size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  std::string path_;
};

// The capability sets and the user of a process, from /proc/<pid>/status.
std::map<std::string, std::string> Status(pid_t pid) {
  std::map<std::string, std::string> fields;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

TEST(Service, TheUnitsCommandLineGuardsAsItsUser) {
  REQUIRE_LAB({.files = {VELMORA_PROGRAM}});
  // The README's steps: the user, the install, the group of the installation's files.
  ServiceUser user;
  TempDir root("velmora-e2e-service");
  ::chmod(root.path().c_str(), 0755);
  const std::string folder = root.path() + "/velmora";
  e2e::Run({CMAKE_COMMAND, "--install", VELMORA_BUILD, "--prefix", folder});
  e2e::Run({"chgrp", user.name(), folder + "/Config.ini", folder + "/log.txt", folder + "/velmora.lock"});

  std::map<std::string, std::string> unit = ServiceSettings(folder + "/velmora.service");
  ASSERT_EQ(unit["ExecStart"], folder + "/velmora");
  ASSERT_EQ(unit["User"], "velmora") << "the test stands its own user in for this one";
  ASSERT_EQ(unit["Environment"], "XDG_RUNTIME_DIR=%t/velmora/qt");
  ASSERT_EQ(unit["RuntimeDirectory"], "velmora");
  ASSERT_EQ(unit["ExecReload"], folder + "/velmora reload");
  // RuntimeDirectory: made by systemd under %t (/run), the service's user's, of the unit's
  // mode (0755 when it names none), and named to the service in RUNTIME_DIRECTORY; here
  // under the test's folder.
  const std::string runtime = root.path() + "/run/velmora";
  std::filesystem::create_directories(runtime);
  e2e::Run({"chown", user.name() + ":" + user.name(), runtime});
  const std::string mode = unit.count("RuntimeDirectoryMode") != 0 ? unit["RuntimeDirectoryMode"] : "0755";
  ::chmod(runtime.c_str(), static_cast<mode_t>(std::stoul(mode, nullptr, 8)));
  // Where Qt refuses that folder it makes one of its own in the temporary folder: the
  // service's is private to it, the test's is the host's, so the test removes it if made.
  const QtRuntimeFallback fallback(user.name());

  std::vector<std::string> argv{"setpriv",
                                "--reuid=" + user.name(),
                                "--regid=" + user.name(),
                                "--init-groups",
                                "--inh-caps=-all," + SetprivCapabilities(unit["AmbientCapabilities"]),
                                "--ambient-caps=" + SetprivCapabilities(unit["AmbientCapabilities"]),
                                "--bounding-set=-all," + SetprivCapabilities(unit["CapabilityBoundingSet"])};
  if (unit["NoNewPrivileges"] == "yes") argv.push_back("--no-new-privs");
  argv.push_back("--");
  argv.push_back(unit["ExecStart"]);
  // What systemd hands a system service with User=: no display, no session.
  const std::vector<std::string> env{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                     "HOME=/nonexistent",
                                     "USER=" + user.name(),
                                     "LOGNAME=" + user.name(),
                                     "SHELL=/usr/sbin/nologin",
                                     "INVOCATION_ID=0123456789abcdef0123456789abcdef",
                                     "RUNTIME_DIRECTORY=" + runtime,
                                     "XDG_RUNTIME_DIR=" + runtime + "/qt"};

  Lab lab("vmsvc", 29);
  TempDir files("velmora-e2e-service-out");
  Process server(lab.server().name(), {ECHO_SERVER, lab.ServerAddress() + ":" + std::to_string(kGamePort)},
                 {}, files.path() + "/server.out", files.path() + "/server.err");
  ASSERT_TRUE(WaitForText(files.path() + "/server.out", "ready", 5000));
  // Its standard error is the journal's stream, as systemd tells a service in JOURNAL_STREAM.
  const std::string journal = files.path() + "/journal";
  std::ofstream{journal};
  struct stat stream {};
  ASSERT_EQ(::stat(journal.c_str(), &stream), 0);
  std::vector<std::string> serviceEnv = env;
  serviceEnv.push_back("JOURNAL_STREAM=" + std::to_string(stream.st_dev) + ":" +
                       std::to_string(stream.st_ino));
  Process service(lab.server().name(), argv, serviceEnv, files.path() + "/stdout", journal);
  const auto told = [&] { return ReadFile(journal); };

  // It runs as the user, holds the installation's lock, and keeps CAP_NET_ADMIN alone.
  ASSERT_TRUE(support::Eventually(
      [&] { return support::FlockHolder(folder + "/velmora.lock") == service.pid(); }, 20))
      << told();
  std::map<std::string, std::string> status;
  ASSERT_TRUE(support::Eventually(
      [&] {
        status = Status(service.pid());
        return status["CapPrm"] == "0000000000001000";
      },
      20))
      << told();
  EXPECT_EQ(status["CapEff"], "0000000000001000");
  EXPECT_EQ(status["CapAmb"], "0000000000000000");
  EXPECT_EQ(status["NoNewPrivs"], "1");
  struct stat owner {};
  ASSERT_EQ(::stat(runtime.c_str(), &owner), 0);
  EXPECT_EQ(status["Uid"].substr(0, status["Uid"].find('\t')), std::to_string(owner.st_uid));

  // A flood from one address against the shipped Config.ini (MaxConex 20) is cut and banned.
  Flood flood;
  InNetns(lab.attacker().name(),
          [&] { flood.Open({lab.AttackerAddress()}, Endpoint::V4(lab.ServerAddress(), kGamePort), 200); });
  flood.SetHandshakeTimeout(500);
  flood.SetAnswerTimeout(1000);
  ASSERT_TRUE(flood.PumpUntil([&] { return flood.Settled() && flood.Open() == 0; }, 20000))
      << flood.Open() << " still open; " << told();
  EXPECT_EQ(flood.Count(End::kReset) + flood.Count(End::kFailed), 200);
  EXPECT_GT(flood.Count(End::kReset), 0) << "nothing was cut";

  // The ban, in log.txt and in the journal.
  ASSERT_TRUE(WaitForText(folder + "/log.txt", lab.AttackerAddress() + "  ", 10000)) << told();
  std::string line = ReadFile(folder + "/log.txt");
  ASSERT_GE(line.size(), 2u);
  line.resize(line.find("\r\n"));
  // Each with the priority the journal reads at a line's start: a ban is a notice, and so is
  // the start's one line of what it guards.
  EXPECT_NE(told().find("<5>velmora: " + line + "\n"), std::string::npos) << told();
  EXPECT_NE(told().find("<5>velmora " VELMORA_VERSION " guards " + folder + ": MaxConex 20, ports 7777"),
            std::string::npos)
      << told();
  // With its capabilities it loaded the change counter, and may cut and use the firewall:
  // no warning of start-up (long past by the ban) says otherwise.
  EXPECT_EQ(told().find("velmora: cannot"), std::string::npos) << told();
  EXPECT_EQ(told().find("velmora: Sin "), std::string::npos) << told();
  // Nor does Qt's noise of an offscreen start.
  EXPECT_EQ(told().find("systemTrayWindowChanged"), std::string::npos) << told();
  const std::string table = FirewallTableOf(folder);
  EXPECT_NE(NftIn(lab.server().name(), "list set inet " + table + " banned").find(lab.AttackerAddress()),
            std::string::npos);

  // The velmora commands, as ExecReload runs them (the service's user and environment), as
  // root, and as a user outside the installation's group.
  const auto command = [&](const std::string& who, const std::string& group,
                           const std::vector<std::string>& args) {
    std::vector<std::string> argvOf{"setpriv", "--reuid=" + who,   "--regid=" + group, "--init-groups",
                                    "--",      folder + "/velmora"};
    argvOf.insert(argvOf.end(), args.begin(), args.end());
    return RunCommand(argvOf, {"PATH=/usr/bin:/bin", "RUNTIME_DIRECTORY=" + runtime}, files.path());
  };
  const std::string attacker = lab.AttackerAddress();
  const CommandRun bans = command(user.name(), user.name(), {"bans"});
  EXPECT_EQ(bans.status, 0) << bans.err;
  EXPECT_NE(bans.out.find(attacker + " "), std::string::npos) << bans.out;
  EXPECT_NE(bans.out.find("automatic"), std::string::npos) << bans.out;
  EXPECT_NE(bans.out.find("lifted in "), std::string::npos) << bans.out;
  const CommandRun json = command("root", "root", {"--json", "bans"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"left_ms\":"), std::string::npos) << json.out;
  const CommandRun outsider = command("nobody", "nogroup", {"status"});
  EXPECT_EQ(outsider.status, 1) << outsider.err;
  EXPECT_NE(outsider.err.find("velmora: refused: "), std::string::npos) << outsider.err;

  // Unbanned: out of the kernel's set, and the address connects at once.
  const CommandRun unban = command("root", "root", {"unban", attacker});
  EXPECT_EQ(unban.status, 0) << unban.err;
  EXPECT_EQ(NftIn(lab.server().name(), "list set inet " + table + " banned").find(attacker),
            std::string::npos);
  const auto connects = [&](const std::string& netns, const std::string& from) {
    Flood one;
    InNetns(netns, [&] { one.Open({from}, Endpoint::V4(lab.ServerAddress(), kGamePort), 1); });
    one.SetHandshakeTimeout(500);
    one.PumpUntil([&] { return one.Established() == 1 || one.Count(End::kFailed) == 1; }, 3000);
    return one.Established() == 1;
  };
  EXPECT_TRUE(connects(lab.attacker().name(), attacker));
  // Banned by hand: refused at once; text that is no address is refused.
  const CommandRun ban = command("root", "root", {"ban", lab.UserAddress()});
  EXPECT_EQ(ban.status, 0) << ban.err;
  EXPECT_FALSE(connects(lab.user().name(), lab.UserAddress()));
  EXPECT_EQ(command("root", "root", {"ban", "10.0.0.1x"}).status, 1);
  EXPECT_EQ(command("root", "root", {"unban", lab.UserAddress()}).status, 0);

  // Paused, a flood stands; resumed, it is cut.
  EXPECT_EQ(command(user.name(), user.name(), {"pause"}).status, 0);
  Flood standing;
  InNetns(lab.attacker().name(),
          [&] { standing.Open({attacker}, Endpoint::V4(lab.ServerAddress(), kGamePort), 30); });
  ASSERT_TRUE(standing.PumpUntil([&] { return standing.Open() == 30; }, 10000)) << standing.Open();
  standing.Pump(300);
  standing.Touch();
  standing.Pump(200);
  EXPECT_EQ(standing.Open(), 30) << "cut while paused";
  EXPECT_EQ(command(user.name(), user.name(), {"resume"}).status, 0);
  EXPECT_TRUE(standing.PumpUntil(
      [&] {
        standing.Touch();
        return standing.Open() == 0;
      },
      10000))
      << standing.Open() << " still open after resume";

  // Reloaded with a lower MaxConex: the ban stands, and a smaller flood is banned now.
  std::string config = ReadFile(folder + "/Config.ini");
  ASSERT_NE(config.find("MaxConex=20"), std::string::npos);
  config.replace(config.find("MaxConex=20"), 11, "MaxConex=5");
  std::ofstream(folder + "/Config.ini") << config;
  const CommandRun reload = command(user.name(), user.name(), {"reload"});
  EXPECT_EQ(reload.status, 0) << reload.err;
  EXPECT_NE(command("root", "root", {"bans"}).out.find(attacker + " "), std::string::npos)
      << "the reload lost the ban";
  EXPECT_NE(command("root", "root", {"status"}).out.find("MaxConex 5"), std::string::npos);
  Flood small;
  InNetns(lab.user().name(),
          [&] { small.Open({lab.UserAddress()}, Endpoint::V4(lab.ServerAddress(), kGamePort), 8); });
  small.SetHandshakeTimeout(500);
  EXPECT_TRUE(small.PumpUntil(
      [&] {
        small.Touch();
        return small.Settled() && small.Open() == 0;
      },
      10000))
      << small.Open() << " of 8 still open under MaxConex 5";
  EXPECT_NE(command("root", "root", {"bans"}).out.find(lab.UserAddress() + " "), std::string::npos);

  // The unit's KillSignal ends it as Salir does: status 0, its firewall table gone.
  ASSERT_EQ(unit["KillSignal"], "SIGTERM");
  const int ended = service.Stop(SIGTERM, 10000);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "wait status " << ended << "; " << told();
  EXPECT_EQ(NftIn(lab.server().name(), "list tables"), "");
  // And its control socket.
  for (const auto& entry : std::filesystem::directory_iterator(runtime))
    EXPECT_NE(entry.path().extension(), ".sock") << entry.path() << " outlived the program";
  EXPECT_FALSE(fallback.Made()) << "Qt refused the runtime folder: " << told();
}

}  // namespace
}  // namespace e2e
