#include "ui/qt_noise.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstring>

namespace ui {
namespace {

// A line of Qt's own that is known to say nothing: the category it comes in and how its
// message begins.
struct Noise {
  const char* category;
  const char* message;
};

constexpr Noise kNoise[] = {
    // The tray icon on the offscreen platform (every headless start) looks for the X11
    // tray's window through a signal only the xcb platform has; no tray is to be had there.
    {"qt.core.qobject.connect",
     "QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged("},
    // Started outside a session (sudo, cron, a shell over ssh), Qt makes a runtime folder of
    // its own in the temporary folder and says so at every start: nothing is amiss. A
    // runtime folder it was given and refuses is still said.
    {"default", "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to "},
};

QtMessageHandler previous = nullptr;

bool IsNoise(const QMessageLogContext& context, const QString& message) {
  if (context.category == nullptr) return false;
  for (const Noise& noise : kNoise) {
    if (std::strcmp(context.category, noise.category) == 0 &&
        message.startsWith(QLatin1String(noise.message))) {
      return true;
    }
  }
  return false;
}

void FilterNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg && IsNoise(context, message)) return;
  if (previous != nullptr) {
    previous(type, context, message);
    return;
  }
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

}  // namespace

void InstallQtNoiseFilter() {
  const QtMessageHandler before = qInstallMessageHandler(FilterNoise);
  if (before != FilterNoise) previous = before;
}

}  // namespace ui
