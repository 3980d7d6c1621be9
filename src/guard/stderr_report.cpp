#include "guard/stderr_report.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace guard {

void StderrReport::OnBanMade(const BanMade& ban) {
  if (ban.logLine.empty()) return;
  // The journal keeps its own timestamps; one write, so that a line stays whole.
  const std::string told = "velmora: " + ban.logLine.substr(0, ban.logLine.size() - 2) + "\n";
  std::fwrite(told.data(), 1, told.size(), stderr);
}

void StderrReport::OnLogWriteFailed(const LogWriteFailure& lost) {
  const LogFailure& failure = lost.failure;
  if (!logFailuresTold_.emplace(failure.step, failure.error).second) return;
  if (failure.step == LogFailure::Step::NotAFile) {
    std::fprintf(stderr, "velmora: the attack log %s is not a regular file: bans go on without their lines\n",
                 lost.path.c_str());
    return;
  }
  const char* what = failure.step == LogFailure::Step::Open ? "open" : "write";
  std::fprintf(stderr, "velmora: cannot %s the attack log %s (%s): bans go on without their lines\n", what,
               lost.path.c_str(), std::strerror(failure.error));
}

void StderrReport::OnFirewallFailed(int error) {
  std::fprintf(stderr,
               "velmora: el cortafuegos no acepta los baneos (%s); se cortan las conexiones igual, y se "
               "intenta de nuevo cada 5 segundos\n",
               std::strerror(error));
}

void StderrReport::OnFirewallRecovered() {
  std::fprintf(stderr, "velmora: el cortafuegos funciona de nuevo: rechaza las Ips baneadas\n");
}

}  // namespace guard
