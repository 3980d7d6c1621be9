#include "platform/kernel/cut_permission.h"

#include <gtest/gtest.h>
#include <linux/capability.h>

#include <cerrno>

#include "kernel_test_support.h"

namespace platform {
namespace {

using namespace testing_support;

TEST(ProbeCutPermission, CutsWorkWithNetAdmin) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  EXPECT_EQ(ProbeCutPermission(), 0);
}

TEST(ProbeCutPermission, RefusedWithoutNetAdmin) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);  // to drop it from a child of ours
  const int result = RunInChild([] {
    if (!DropCapability(CAP_NET_ADMIN)) return 100;
    return ProbeCutPermission();
  });
  EXPECT_EQ(result, EPERM);
}

}  // namespace
}  // namespace platform
