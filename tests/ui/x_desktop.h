#pragma once
// Looking at an X desktop and driving it from outside, as a user would: xdotool for windows,
// the pointer and the keys, ImageMagick for pictures of the screen.
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <optional>

namespace ui_test {

// Runs a tool to its end and gives its standard output.
inline QString Run(const QString& tool, const QStringList& arguments) {
  QProcess process;
  process.start(tool, arguments);
  process.waitForFinished(10000);
  return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

struct Window {
  QString id;
  int x = 0, y = 0, width = 0, height = 0;
};

inline std::optional<Window> Geometry(const QString& id) {
  const QStringList lines =
      Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
          .split(QLatin1Char('\n'));
  Window w{id};
  bool ok = false;
  for (const QString& line : lines) {
    const QString value = line.section(QLatin1Char('='), 1);
    if (line.startsWith(QLatin1String("X="))) w.x = value.toInt(&ok);
    if (line.startsWith(QLatin1String("Y="))) w.y = value.toInt();
    if (line.startsWith(QLatin1String("WIDTH="))) w.width = value.toInt();
    if (line.startsWith(QLatin1String("HEIGHT="))) w.height = value.toInt();
  }
  if (!ok) return std::nullopt;
  return w;
}

// The visible windows of one process; of every process for pid 0.
inline QList<Window> WindowsOf(qint64 pid) {
  QList<Window> windows;
  QStringList search{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible")};
  if (pid != 0) search << QStringLiteral("--pid") << QString::number(pid);
  const QString ids =
      Run(QStringLiteral("xdotool"), search << QStringLiteral("--name") << QStringLiteral(""));
  for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (auto w = Geometry(id)) windows.append(*w);
  }
  return windows;
}

inline QString NameOf(const Window& w) {
  return Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), w.id});
}

// Waits up to `ms` for a window of `pid` that `wanted` accepts.
template <class Wanted>
std::optional<Window> WaitForWindow(qint64 pid, Wanted wanted, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  do {
    for (const Window& w : WindowsOf(pid)) {
      if (wanted(w)) return w;
    }
    QThread::msleep(100);
  } while (clock.elapsed() < ms);
  return std::nullopt;
}

// Waits up to `ms` until the windows of `pid` are as `settled` wants them. One search can
// come back empty while some window is going away, so a single look proves nothing.
template <class Settled>
bool WaitForWindows(qint64 pid, Settled settled, int ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  do {
    if (settled(WindowsOf(pid))) return true;
    QThread::msleep(100);
  } while (clock.elapsed() < ms);
  return false;
}

// Waits up to `ms` until no window of `pid` is one that `unwanted` accepts.
template <class Unwanted>
bool WaitUntilGone(qint64 pid, Unwanted unwanted, int ms = 3000) {
  return WaitForWindows(
      pid,
      [&](const QList<Window>& windows) { return std::none_of(windows.begin(), windows.end(), unwanted); },
      ms);
}

inline bool IsMainWindow(const Window& w) {
  return NameOf(w).startsWith(QLatin1String("Velmora by Pellam | "));
}
// The tray host docks the icon as a small window of ours.
inline bool IsTrayIcon(const Window& w) { return w.width <= 48 && w.height <= 48; }

inline void Xdotool(const QStringList& arguments) { Run(QStringLiteral("xdotool"), arguments); }

inline void ClickOn(const Window& w, int button, int repeat = 1) {
  Xdotool(
      {QStringLiteral("mousemove"), QString::number(w.x + w.width / 2), QString::number(w.y + w.height / 2)});
  Xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
           QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)});
}

// Whether `act` makes a new window of `pid` appear: the pop-up menu.
template <class Act>
bool OpensAPopup(qint64 pid, Act act) {
  QStringList before;
  for (const Window& w : WindowsOf(pid)) before << w.id;
  act();
  return WaitForWindow(
             pid, [&](const Window& w) { return !before.contains(w.id); }, 3000)
      .has_value();
}

// Saves a picture of `window` ("root": the whole screen) into the build folder, once the
// picture shows more than a blank: a window is mapped a moment before it is painted.
inline bool Screenshot(const QString& window, const QString& file) {
  const QString path = QStringLiteral(VELMORA_ARTIFACTS "/") + file;
  QElapsedTimer clock;
  clock.start();
  do {
    Run(QStringLiteral("import"), {QStringLiteral("-window"), window, path});
    if (Run(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%k"), path}).toInt() > 8)
      return true;
    QThread::msleep(200);
  } while (clock.elapsed() < 5000);
  return false;
}

}  // namespace ui_test
