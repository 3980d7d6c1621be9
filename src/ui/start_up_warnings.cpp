#include "ui/start_up_warnings.h"

#include <cstdio>

#include "platform/process/journal_stream.h"

namespace ui {

QString GreetingWith(const QString& greeting, const QList<StartUpWarning>& warnings) {
  QString text = greeting;
  for (const StartUpWarning& warning : warnings) text += QLatin1Char('\n') + warning.line;
  return text;
}

void WriteToStandardError(const QList<StartUpWarning>& warnings) {
  for (const StartUpWarning& warning : warnings) {
    std::fprintf(stderr, "%svelmora: %s%s\n", platform::JournalPrefix(platform::JournalPriority::Warning),
                 warning.line.toLocal8Bit().constData(), warning.detail.toLocal8Bit().constData());
  }
  std::fflush(stderr);
}

}  // namespace ui
