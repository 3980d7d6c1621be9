#include "platform/process/secure_environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace {

// Sets every listed variable, and one the scrub must leave, for the length of a test.
class ScrubEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : platform::CodeLoadingVariables()) ::setenv(name, "/tmp/elsewhere", 1);
    ::setenv(kKept, "kept", 1);
  }
  void TearDown() override {
    for (const char* name : platform::CodeLoadingVariables()) ::unsetenv(name);
    ::unsetenv(kKept);
  }
  static constexpr const char* kKept = "VELMORA_SCRUB_TEST_KEPT";
};

TEST_F(ScrubEnvironment, OrdinaryProcessKeepsEverything) {
  platform::ScrubEnvironmentFor(0);
  for (const char* name : platform::CodeLoadingVariables()) EXPECT_NE(::getenv(name), nullptr) << name;
}

TEST_F(ScrubEnvironment, PrivilegedProcessLosesEveryCodeLoadingVariable) {
  platform::ScrubEnvironmentFor(1);
  for (const char* name : platform::CodeLoadingVariables()) EXPECT_EQ(::getenv(name), nullptr) << name;
  EXPECT_STREQ(::getenv(kKept), "kept");
}

// The test runs without raised privileges, so the real check must leave things alone.
TEST_F(ScrubEnvironment, ThisProcessIsNotPrivileged) {
  platform::ScrubEnvironmentIfPrivileged();
  EXPECT_NE(::getenv("QT_PLUGIN_PATH"), nullptr);
}

std::string RunProbe(const std::string& program) {
  std::string output;
  if (FILE* pipe = ::popen(program.c_str(), "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
    ::pclose(pipe);
  }
  return output;
}

// A real privileged start: the probe made set-user-id to nobody, so that the kernel marks
// it AT_SECURE when root runs it.
TEST(ScrubEnvironmentOnStart, SetIdProgramLosesTheVariables) {
  if (::geteuid() != 0) {
    if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
      FAIL() << "CI runs as root";
    }
    GTEST_SKIP() << "needs root to make a set-user-id program";
  }
  TempFolder folder;
  const std::string probe = folder.File("probe");
  std::filesystem::copy_file(SECURE_ENVIRONMENT_PROBE, probe);
  ASSERT_EQ(::chown(probe.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(probe.c_str(), 04755), 0);

  ::setenv("QT_PLUGIN_PATH", "/tmp/elsewhere", 1);
  const std::string privileged = RunProbe(probe);
  const std::string ordinary = RunProbe(SECURE_ENVIRONMENT_PROBE);
  ::unsetenv("QT_PLUGIN_PATH");
  EXPECT_EQ(privileged, "secure=1 QT_PLUGIN_PATH=unset\n");
  EXPECT_EQ(ordinary, "secure=0 QT_PLUGIN_PATH=set\n");
}

}  // namespace
