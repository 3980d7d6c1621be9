#include "guard/stderr_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace guard_test {
namespace {

struct FirewallLine {
  const char* name;
  std::function<void(guard::StderrReport&)> event;
  const char* line;
};
void PrintTo(const FirewallLine& c, std::ostream* out) { *out << c.name; }

class FirewallLines : public testing::TestWithParam<FirewallLine> {};

// What the journal reads of the firewall's failures and recoveries (no journal here: the
// lines stand without a priority).
TEST_P(FirewallLines, SayWhatHappenedAndThatItIsTriedAgain) {
  guard::StderrReport report;
  testing::internal::CaptureStderr();
  GetParam().event(report);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Events, FirewallLines,
    testing::Values(
        FirewallLine{
            "AFailure", [](guard::StderrReport& r) { r.OnFirewallFailed(ENOBUFS); },
            "velmora: el cortafuegos no acepta los baneos (No buffer space available); se cortan las "
            "conexiones igual, y se intenta de nuevo cada 5 segundos\n"},
        FirewallLine{"ATableAnotherProcessHolds", [](guard::StderrReport& r) { r.OnFirewallFailed(EBUSY); },
                     "velmora: otro proceso tiene la tabla de esta instalacion; se cortan las conexiones "
                     "igual, y se intenta de nuevo cada 5 segundos\n"},
        FirewallLine{"TheRecovery", [](guard::StderrReport& r) { r.OnFirewallRecovered(); },
                     "velmora: el cortafuegos funciona de nuevo: rechaza las Ips baneadas\n"}),
    [](const testing::TestParamInfo<FirewallLine>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace guard_test
