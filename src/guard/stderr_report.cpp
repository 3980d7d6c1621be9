#include "guard/stderr_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process/journal_stream.h"

namespace guard {

void StderrReport::OnBanMade(const BanMade& ban) {
  if (ban.logLine.empty()) return;
  // The journal keeps its own timestamps; one write, so that a line stays whole.
  const std::string told = std::string(platform::JournalPrefix(platform::JournalPriority::Notice)) +
                           "velmora: " + ban.logLine.substr(0, ban.logLine.size() - 2) + "\n";
  std::fwrite(told.data(), 1, told.size(), stderr);
}

void StderrReport::OnLogWriteFailed(const LogWriteFailure& lost) {
  const LogFailure& failure = lost.failure;
  if (!logFailuresTold_.emplace(failure.step, failure.error).second) return;
  if (failure.step == LogFailure::Step::NotAFile) {
    std::fprintf(stderr,
                 "%svelmora: the attack log %s is not a regular file: bans go on without their lines\n",
                 platform::JournalPrefix(platform::JournalPriority::Warning), lost.path.c_str());
    return;
  }
  const char* what = failure.step == LogFailure::Step::Open ? "open" : "write";
  std::fprintf(stderr, "%svelmora: cannot %s the attack log %s (%s): bans go on without their lines\n",
               platform::JournalPrefix(platform::JournalPriority::Warning), what, lost.path.c_str(),
               std::strerror(failure.error));
}

void StderrReport::OnFirewallFailed(int error) {
  const char* prefix = platform::JournalPrefix(platform::JournalPriority::Warning);
  // A table of this installation's name that another process holds is said plainly.
  if (error == EBUSY) {
    std::fprintf(
        stderr,
        "%svelmora: otro proceso tiene la tabla de esta instalacion; se cortan las conexiones igual, y "
        "se intenta de nuevo cada 5 segundos\n",
        prefix);
    return;
  }
  std::fprintf(stderr,
               "%svelmora: el cortafuegos no acepta los baneos (%s); se cortan las conexiones igual, y se "
               "intenta de nuevo cada 5 segundos\n",
               prefix, std::strerror(error));
}

void StderrReport::OnFirewallRecovered() {
  std::fprintf(stderr, "%svelmora: el cortafuegos funciona de nuevo: rechaza las Ips baneadas\n",
               platform::JournalPrefix(platform::JournalPriority::Notice));
}

}  // namespace guard
