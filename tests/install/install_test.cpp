// `cmake --install` of the built tree into folders of the test's own: what lands there and
// with which modes, what an install over an installation keeps, DESTDIR, and the unit that
// systemd would load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/ci.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned Mode(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Runs `command` through the shell; its exit status, and what it printed on both outputs.
int Shell(const std::string& command, std::string* printed = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (printed != nullptr) *printed = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Installs the build into `prefix`, with `destdir` when given; fails the test when it fails.
void Install(const std::string& prefix, const std::string& destdir = {}) {
  std::string printed;
  const std::string env = destdir.empty() ? "" : "DESTDIR='" + destdir + "' ";
  ASSERT_EQ(
      Shell(env + "'" CMAKE_COMMAND "' --install '" VELMORA_BUILD "' --prefix '" + prefix + "'", &printed), 0)
      << printed;
}

// The files of a folder by name, with their modes.
std::map<std::string, unsigned> Listing(const fs::path& folder) {
  std::map<std::string, unsigned> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = Mode(entry.path());
  return files;
}

// The value of `key` in the [Service] section of a unit, the first time it is given.
std::string UnitValue(const std::string& unit, const std::string& key) {
  const std::string start = "\n" + key + "=";
  const std::size_t at = unit.find(start);
  if (at == std::string::npos) return {};
  const std::size_t from = at + start.size();
  return unit.substr(from, unit.find('\n', from) - from);
}

TEST(Install, PutsTheProgramItsFilesAndTheUnitInTheFolder) {
  TempFolder root;
  const fs::path folder = fs::path(root.path()) / "opt" / "velmora";
  Install(folder);
  const std::map<std::string, unsigned> expected{{"velmora", 0755},
                                                 {"Config.ini", 0640},
                                                 {"log.txt", 0660},
                                                 {"velmora.lock", 0640},
                                                 {"velmora.service", 0644}};
  EXPECT_EQ(Listing(folder), expected);
  EXPECT_EQ(Read(folder / "velmora"), Read(VELMORA_PROGRAM));
  EXPECT_EQ(Read(folder / "Config.ini"), Read(SHIPPED_CONFIG));
  EXPECT_EQ(Read(folder / "log.txt"), "");
  EXPECT_EQ(Read(folder / "velmora.lock"), "");

  const std::string unit = Read(folder / "velmora.service");
  EXPECT_EQ(UnitValue(unit, "ExecStart"), (folder / "velmora").string());
  EXPECT_EQ(UnitValue(unit, "ReadWritePaths"), folder.string());
  EXPECT_EQ(UnitValue(unit, "User"), "velmora");
  EXPECT_EQ(UnitValue(unit, "AmbientCapabilities"), "CAP_NET_ADMIN CAP_BPF CAP_PERFMON");
  EXPECT_EQ(UnitValue(unit, "CapabilityBoundingSet"), "CAP_NET_ADMIN CAP_BPF CAP_PERFMON");
  EXPECT_EQ(UnitValue(unit, "NoNewPrivileges"), "yes");
  EXPECT_EQ(UnitValue(unit, "KillSignal"), "SIGTERM");
  EXPECT_EQ(UnitValue(unit, "Restart"), "on-failure");
  EXPECT_EQ(unit.find('@'), std::string::npos) << "a placeholder left: " << unit;
}

// The operator's settings, the attack history and the lock file are theirs once made: a
// new install (an update) leaves them as they are, links included, and renews the rest.
TEST(Install, OverAnInstallationKeepsItsSettingsLogAndLock) {
  TempFolder root;
  const fs::path folder = fs::path(root.path()) / "velmora";
  fs::create_directories(folder);
  const auto write = [&](const char* name, const std::string& text, unsigned mode) {
    std::ofstream(folder / name, std::ios::binary) << text;
    fs::permissions(folder / name, static_cast<fs::perms>(mode));
  };
  write("Config.ini", "[Configuracion]\r\nMaxConex=7\r\nIpsIgnoradas=203.0.113.5\r\n", 0600);
  write("log.txt", "203.0.113.9  03-07-2026  18:05:09  80  1235\r\n", 0620);
  write("shared.lock", "", 0600);
  fs::create_symlink("shared.lock", folder / "velmora.lock");
  write("velmora.service", "[Service]\nExecStart=/old/velmora\n", 0600);
  write("velmora", "an older program", 0700);

  Install(folder);
  EXPECT_EQ(Read(folder / "Config.ini"), "[Configuracion]\r\nMaxConex=7\r\nIpsIgnoradas=203.0.113.5\r\n");
  EXPECT_EQ(Mode(folder / "Config.ini"), 0600u);
  EXPECT_EQ(Read(folder / "log.txt"), "203.0.113.9  03-07-2026  18:05:09  80  1235\r\n");
  EXPECT_EQ(Mode(folder / "log.txt"), 0620u);
  EXPECT_TRUE(fs::is_symlink(folder / "velmora.lock"));
  EXPECT_EQ(Mode(folder / "shared.lock"), 0600u);
  EXPECT_EQ(Read(folder / "velmora"), Read(VELMORA_PROGRAM));
  EXPECT_EQ(Mode(folder / "velmora"), 0755u);
  EXPECT_EQ(UnitValue(Read(folder / "velmora.service"), "ExecStart"), (folder / "velmora").string());
  EXPECT_EQ(Mode(folder / "velmora.service"), 0644u);
}

// Staged for a package: the files go under DESTDIR, the unit names the folder of the host.
TEST(Install, UnderDestdirTheUnitNamesTheHostsFolder) {
  TempFolder stage;
  Install("/opt/velmora", stage.path());
  const fs::path folder = fs::path(stage.path()) / "opt" / "velmora";
  EXPECT_EQ(Listing(folder).size(), 5u);
  const std::string unit = Read(folder / "velmora.service");
  EXPECT_EQ(UnitValue(unit, "ExecStart"), "/opt/velmora/velmora");
  EXPECT_EQ(UnitValue(unit, "ReadWritePaths"), "/opt/velmora");
}

// systemd's own check of the installed unit: every key known, every value parsed, the
// program there and executable. Silent when all is well.
TEST(Install, TheUnitPassesSystemdsCheck) {
  REQUIRE_OR_SKIP(fs::exists("/usr/bin/systemd-analyze"),
                  "systemd-analyze is missing (scripts/install-deps.sh)");
  TempFolder root;
  const fs::path folder = fs::path(root.path()) / "velmora";
  Install(folder);
  std::string printed;
  EXPECT_EQ(
      Shell("/usr/bin/systemd-analyze verify '" + (folder / "velmora.service").string() + "'", &printed), 0)
      << printed;
  EXPECT_EQ(printed, "");

  // The check is no rubber stamp: a unit that names no program fails it.
  std::string unit = Read(folder / "velmora.service");
  const std::string exec = "ExecStart=" + (folder / "velmora").string();
  unit.replace(unit.find(exec), exec.size(), "ExecStart=" + (folder / "missing").string());
  std::ofstream(folder / "broken.service") << unit;
  EXPECT_NE(Shell("/usr/bin/systemd-analyze verify '" + (folder / "broken.service").string() + "'", &printed),
            0)
      << printed;
}

}  // namespace
