#pragma once
// What a whole-program test needs of the machine, said once for every fixture: root (the
// namespaces, cuts and firewall tables), the files it runs, the servers it starts. Where
// something is missing the test skips, and fails under CI, which has all of it.
#include <optional>
#include <string>
#include <vector>

#include "support/ci.h"

namespace e2e {

struct LabNeeds {
  std::vector<std::string> files = {};  // paths of built programs the test runs
  std::vector<std::string> tools = {};  // programs it starts, searched in PATH (nats-server)
};

// What of `needs` this machine lacks (root first), in words for the test's output; none
// when it has it all.
std::optional<std::string> Lacking(const LabNeeds& needs);

}  // namespace e2e

// Skips the test (fails it under CI) when the machine lacks what it needs; in SetUp or a
// test's body.
#define REQUIRE_LAB(...)                                                    \
  do {                                                                      \
    const std::optional<std::string> lacking = ::e2e::Lacking(__VA_ARGS__); \
    REQUIRE_OR_SKIP(!lacking, lacking.value_or(std::string()));             \
  } while (false)
