#pragma once
// What a whole-program test needs of the machine, said once for every fixture: root (the
// namespaces, cuts and firewall tables), the files it runs, the servers it starts. Where
// something is missing the test skips, and fails under CI, which has all of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct LabNeeds {
  std::vector<std::string> files = {};  // paths of built programs the test runs
  std::vector<std::string> tools = {};  // programs it starts, searched in PATH (nats-server)
};

// What of `needs` this machine lacks (root first), in words for the test's output; none
// when it has it all.
std::optional<std::string> Lacking(const LabNeeds& needs);

// Whether the tests run under CI (CI is set, not empty): then a test that cannot run fails.
bool InCi();

}  // namespace e2e

// Skips the test (fails it under CI) when the machine lacks what it needs; in SetUp or a
// test's body.
#define REQUIRE_LAB(...)                                                          \
  do {                                                                            \
    if (const std::optional<std::string> lacking = ::e2e::Lacking(__VA_ARGS__)) { \
      if (::e2e::InCi()) FAIL() << *lacking;                                      \
      GTEST_SKIP() << *lacking;                                                   \
    }                                                                             \
  } while (false)
