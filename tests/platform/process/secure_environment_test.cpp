#include "platform/process/secure_environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ci.h"
#include "support/temp_folder.h"

namespace {

struct Variable {
  const char* name;
  const char* value;
  bool kept;
};

void PrintTo(const Variable& v, std::ostream* out) { *out << v.name << "=" << v.value; }

class KeptInSecureMode : public ::testing::TestWithParam<Variable> {};

TEST_P(KeptInSecureMode, KeepsOnlyTheDesktopsVariablesInTheirForm) {
  EXPECT_EQ(platform::KeptInSecureMode(GetParam().name, GetParam().value), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Display, KeptInSecureMode,
    ::testing::Values(
        Variable{"DISPLAY", ":0", true}, Variable{"DISPLAY", ":0.1", true},
        Variable{"DISPLAY", "localhost:10.0", true}, Variable{"DISPLAY", "host-1.example:3", true},
        Variable{"DISPLAY", "", false}, Variable{"DISPLAY", "0", false}, Variable{"DISPLAY", ":", false},
        Variable{"DISPLAY", ":a", false}, Variable{"DISPLAY", ":0.", false},
        Variable{"DISPLAY", ":0 ", false}, Variable{"DISPLAY", "/tmp/x:0", false},
        Variable{"DISPLAY", "host name:0", false}, Variable{"WAYLAND_DISPLAY", "wayland-0", true},
        Variable{"WAYLAND_DISPLAY", "/run/user/1000/wayland-0", true},
        Variable{"WAYLAND_DISPLAY", "..", false}, Variable{"WAYLAND_DISPLAY", "../wayland-0", false},
        Variable{"WAYLAND_DISPLAY", "a/b", false}, Variable{"WAYLAND_DISPLAY", "", false},
        Variable{"XAUTHORITY", "/run/user/1000/gdm/Xauthority", true},
        Variable{"XAUTHORITY", ".Xauthority", false},
        Variable{"XAUTHORITY", "/home/u/../../etc/shadow", false},
        Variable{"XAUTHORITY", "/home/u/\n.Xauthority", false}, Variable{"XAUTHORITY", "", false},
        Variable{"XDG_RUNTIME_DIR", "/run/user/1000", true}, Variable{"XDG_RUNTIME_DIR", "run/user", false},
        Variable{"XDG_RUNTIME_DIR", "/run/user/..", false}));

// unixexec: would start a program of the caller's choice; tcp: and autolaunch: reach no
// desktop's own bus.
INSTANTIATE_TEST_SUITE_P(
    SessionBus, KeptInSecureMode,
    ::testing::Values(Variable{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", true},
                      Variable{"DBUS_SESSION_BUS_ADDRESS",
                               "unix:path=/tmp/dbus-k4kp4MD9aG,guid=31fbaaa7ec001cd399ab2f9a6b2ce133", true},
                      Variable{"DBUS_SESSION_BUS_ADDRESS",
                               "unix:abstract=/tmp/dbus-XyZ,guid=31FBAAA7EC001CD399AB2F9A6B2CE133", true},
                      Variable{"DBUS_SESSION_BUS_ADDRESS", "unixexec:path=/bin/sh", false},
                      Variable{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:", false},
                      Variable{"DBUS_SESSION_BUS_ADDRESS", "tcp:host=localhost,port=1234", false},
                      Variable{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus;unixexec:path=/bin/sh", false},
                      Variable{"DBUS_SESSION_BUS_ADDRESS", "unix:path=bus", false},
                      Variable{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/%2e%2e/bus", false},
                      Variable{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/bus,guid=xyz", false},
                      Variable{"DBUS_SESSION_BUS_ADDRESS", "unix:tmpdir=/tmp", false},
                      Variable{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=", false}));

INSTANTIATE_TEST_SUITE_P(
    LocaleAndPath, KeptInSecureMode,
    ::testing::Values(Variable{"LANG", "es_ES.UTF-8", true}, Variable{"LANG", "C", true},
                      Variable{"LC_ALL", "POSIX", true}, Variable{"LC_MESSAGES", "sr_RS@latin", true},
                      Variable{"LC_IDENTIFICATION", "C.UTF-8", true}, Variable{"LANG", "../../tmp/x", false},
                      Variable{"LANG", "/usr/lib/locale/x", false}, Variable{"LANG", ".hidden", false},
                      Variable{"LANG", "es ES", false}, Variable{"LANG", "", false},
                      Variable{"PATH", "/usr/local/bin:/usr/bin:/bin", true},
                      Variable{"PATH", "/usr/bin", true},
                      // An empty or relative entry is the caller's folder.
                      Variable{"PATH", "/usr/bin::/bin", false}, Variable{"PATH", "/usr/bin:", false},
                      Variable{"PATH", "bin:/usr/bin", false}, Variable{"PATH", "", false}));

INSTANTIATE_TEST_SUITE_P(
    EverythingElse, KeptInSecureMode,
    ::testing::Values(Variable{"HOME", "/root", false}, Variable{"QT_PLUGIN_PATH", "/usr/lib", false},
                      Variable{"QT_WIDGETS_RHI", "1", false}, Variable{"QT_VULKAN_LIB", "/tmp/x.so", false},
                      Variable{"LIBGL_DRIVERS_PATH", "/tmp", false},
                      Variable{"LD_PRELOAD", "/tmp/x.so", false}, Variable{"GTK_MODULES", "x", false},
                      Variable{"GIO_EXTRA_MODULES", "/tmp", false},
                      Variable{"XDG_CURRENT_DESKTOP", "GNOME", false}, Variable{"TZ", "UTC", false},
                      Variable{"TERM", "xterm", false}, Variable{"LC_EVIL", "C", false},
                      Variable{"display", ":0", false}));

// The whole environment, as name=value entries in order.
std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// Each test gets an environment of its own making; the process's own comes back after it.
class ScrubEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Environment(); }
  void TearDown() override {
    ::clearenv();
    for (const std::string& entry : saved_) {
      const std::size_t equals = entry.find('=');
      if (equals != std::string::npos)
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }

  // Makes `entries` the environment, exactly: repeated names and entries without '=' too.
  void Use(std::vector<std::string> entries) {
    made_ = std::move(entries);
    pointers_.clear();
    for (std::string& entry : made_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    environ = pointers_.data();
  }

 private:
  std::vector<std::string> saved_;
  std::vector<std::string> made_;
  std::vector<char*> pointers_;
};

const std::vector<std::string> kSession = {
    "DISPLAY=:1",
    "XAUTHORITY=/run/user/1000/gdm/Xauthority",
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
    "XDG_RUNTIME_DIR=/run/user/1000",
    "LANG=es_ES.UTF-8",
    "LC_TIME=C.UTF-8",
    "PATH=/usr/local/bin:/usr/bin:/bin",
    "HOME=/home/alice",
    "QT_WIDGETS_RHI=1",
    "QT_WIDGETS_RHI_BACKEND=vulkan",
    "QT_VULKAN_LIB=/home/alice/libvulkan.so",
    "LIBGL_DRIVERS_DIR=/home/alice/dri",
    "XDG_CURRENT_DESKTOP=GNOME",
    "TERM=xterm-256color",
};

TEST_F(ScrubEnvironment, PrivilegedProcessKeepsOnlyTheAllowedVariables) {
  Use(kSession);
  platform::ScrubEnvironmentFor(1);
  EXPECT_EQ(Environment(), (std::vector<std::string>{kSession.begin(), kSession.begin() + 7}));
}

TEST_F(ScrubEnvironment, OrdinaryProcessKeepsEverything) {
  Use(kSession);
  platform::ScrubEnvironmentFor(0);
  EXPECT_EQ(Environment(), kSession);
}

// getenv reads a name's first entry; a later one, or a loader that walks the whole list,
// must not see another value.
TEST_F(ScrubEnvironment, ANameKeepsItsFirstEntryOnly) {
  Use({"DISPLAY=:1", "DISPLAY=:2", "LANG=C", "NOEQUALS", "LANG=/tmp/evil", "=", "DISPLAY"});
  platform::ScrubEnvironmentFor(1);
  EXPECT_EQ(Environment(), (std::vector<std::string>{"DISPLAY=:1", "LANG=C"}));
}

TEST_F(ScrubEnvironment, AFirstEntryOfTheWrongFormIsNotReplacedByALaterOne) {
  Use({"DISPLAY=/tmp/x", "DISPLAY=:2"});
  platform::ScrubEnvironmentFor(1);
  EXPECT_EQ(Environment(), std::vector<std::string>{});
}

// HOME itself goes; the X library would have found the display's cookie through it.
TEST_F(ScrubEnvironment, WithoutXauthorityTheCookieUnderHomeIsNamed) {
  Use({"DISPLAY=:1", "HOME=/home/alice"});
  platform::ScrubEnvironmentFor(1);
  EXPECT_EQ(Environment(), (std::vector<std::string>{"DISPLAY=:1", "XAUTHORITY=/home/alice/.Xauthority"}));

  Use({"HOME=home/alice"});
  platform::ScrubEnvironmentFor(1);
  EXPECT_EQ(Environment(), std::vector<std::string>{});
}

std::string RunProbe(const std::string& program) {
  std::string output;
  if (FILE* pipe = ::popen(program.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
    ::pclose(pipe);
  }
  return output;
}

// A real privileged start: the probe made set-user-id to nobody, so that the kernel marks
// it AT_SECURE when root runs it.
TEST_F(ScrubEnvironment, SetIdProgramKeepsOnlyTheAllowedVariables) {
  REQUIRE_OR_SKIP(::geteuid() == 0, "needs root to make a set-user-id program");
  TempFolder folder;
  const std::string probe = folder.File("probe");
  std::filesystem::copy_file(SECURE_ENVIRONMENT_PROBE, probe);
  ASSERT_EQ(::chown(probe.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(probe.c_str(), 04755), 0);

  ::setenv("QT_PLUGIN_PATH", "/tmp/elsewhere", 1);
  ::setenv("QT_WIDGETS_RHI", "1", 1);
  ::setenv("DISPLAY", ":7", 1);
  EXPECT_EQ(RunProbe(probe), "secure=1 QT_PLUGIN_PATH=unset QT_WIDGETS_RHI=unset DISPLAY=:7\n");
  EXPECT_EQ(RunProbe(SECURE_ENVIRONMENT_PROBE),
            "secure=0 QT_PLUGIN_PATH=/tmp/elsewhere QT_WIDGETS_RHI=1 DISPLAY=:7\n");
}

}  // namespace
