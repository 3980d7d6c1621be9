#pragma once
// CI runs every test as root with every tool scripts/install-deps.sh installs: there a test
// that finds a right or a tool missing fails, where elsewhere it skips.
#include <gtest/gtest.h>

#include <cstdlib>

namespace support {

// Whether the tests run under CI: CI is set, to anything but nothing.
inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace support

// Skips the test, or fails it under CI, with `why` unless `ready`; in SetUp or a test's body.
#define REQUIRE_OR_SKIP(ready, why)           \
  do {                                        \
    if (!(ready)) {                           \
      if (::support::InCi()) FAIL() << (why); \
      GTEST_SKIP() << (why);                  \
    }                                         \
  } while (false)
