#include "platform/secure_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

TEST(CodeLoadingVariables, NameQtsPluginSearch) {
  const auto names = platform::CodeLoadingVariables();
  for (const std::string wanted :
       {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME",
        "QT_QPA_GENERIC_PLUGINS", "QT_STYLE_OVERRIDE", "QT_IM_MODULE", "QT_QPA_PLATFORM"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
}

}  // namespace
