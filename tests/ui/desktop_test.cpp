// The built program on a real X server with a window manager and a tray host, driven from
// outside with xdotool as a user would: window, tray icon, balloon, tray menu, the end.
// Screenshots of the window and of the greeting balloon are left in the build folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <optional>

namespace {

// The program runs the real guard on this host's table beside other tests' connections: with
// this maximum nobody is ever cut or banned.
const char* const kConfig =
    "[Configuracion]\nMaxConex=1000000\nMinBan=10\nNPermitidos=1\nBloquearpuertos=0\nPuerto1=7777\n";

// Runs a tool to its end and gives its standard output.
QString Run(const QString& tool, const QStringList& arguments) {
  QProcess process;
  process.start(tool, arguments);
  process.waitForFinished(10000);
  return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

struct Window {
  QString id;
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Window> Geometry(const QString& id) {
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

// The visible windows of one process.
QList<Window> WindowsOf(qint64 pid) {
  QList<Window> windows;
  const QString ids =
      Run(QStringLiteral("xdotool"),
          {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
           QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), QStringLiteral("")});
  for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (auto w = Geometry(id)) windows.append(*w);
  }
  return windows;
}

QString NameOf(const Window& w) {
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

bool IsMainWindow(const Window& w) { return NameOf(w).startsWith(QLatin1String("Velmora by Pellam | ")); }
// The tray host docks the icon as a small window of ours.
bool IsTrayIcon(const Window& w) { return w.width <= 48 && w.height <= 48; }

void Xdotool(const QStringList& arguments) { Run(QStringLiteral("xdotool"), arguments); }

void ClickOn(const Window& w, int button, int repeat = 1) {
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
bool Screenshot(const QString& window, const QString& file) {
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

class DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
      if (qEnvironmentVariable("CI") == QLatin1String("true"))
        FAIL() << "no X server: run under with-desktop.sh";
      GTEST_SKIP() << "no X server";
    }
    ASSERT_TRUE(folder.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM), folder.filePath(QStringLiteral("velmora"))));
  }
  void TearDown() override {
    for (QProcess* copy : {&first, &second}) {
      copy->kill();
      copy->waitForFinished();
    }
  }

  void WriteConfig() {
    QFile config(folder.filePath(QStringLiteral("Config.ini")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(kConfig);
  }

  void Start(QProcess& copy) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    copy.setProcessEnvironment(environment);
    copy.start(folder.filePath(QStringLiteral("velmora")), {});
    ASSERT_TRUE(copy.waitForStarted());
  }

  QTemporaryDir folder;
  QTemporaryDir runtime;
  QProcess first;
  QProcess second;
};

TEST_F(DesktopTest, WindowTrayIconAndGreetingAppear) {
  WriteConfig();
  Start(first);
  const auto window = WaitForWindow(first.processId(), IsMainWindow);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 642);
  EXPECT_EQ(window->height, 224);
  const auto icon = WaitForWindow(first.processId(), IsTrayIcon);
  ASSERT_TRUE(icon) << "no tray icon docked";
  // The greeting balloon: a window of ours that is neither the main window nor the icon.
  const auto balloon = WaitForWindow(first.processId(), [&](const Window& w) {
    return w.id != window->id && w.id != icon->id && w.width > 100;
  });
  EXPECT_TRUE(balloon) << "no greeting balloon";
  EXPECT_TRUE(Screenshot(window->id, QStringLiteral("ui_window.png")));
  EXPECT_TRUE(Screenshot(QStringLiteral("root"), QStringLiteral("ui_balloon.png")));
}

TEST_F(DesktopTest, TrayMenuHidesTheWindowADoubleClickShowsItAndSalirEnds) {
  WriteConfig();
  Start(first);
  const qint64 pid = first.processId();
  ASSERT_TRUE(WaitForWindow(pid, IsMainWindow));
  const auto icon = WaitForWindow(pid, IsTrayIcon);
  ASSERT_TRUE(icon);

  ASSERT_TRUE(OpensAPopup(pid, [&] { ClickOn(*icon, 3); })) << "opciones did not open";
  EXPECT_TRUE(Screenshot(QStringLiteral("root"), QStringLiteral("ui_opciones.png")));
  Xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("Down"),
           QStringLiteral("Down"), QStringLiteral("Return")});  // Mostrar, Ocultar
  EXPECT_TRUE(WaitUntilGone(pid, IsMainWindow)) << "Ocultar left the window up";

  ClickOn(*icon, 1, 2);
  EXPECT_TRUE(WaitForWindow(pid, IsMainWindow, 3000)) << "a double click did not show the window";

  ASSERT_TRUE(OpensAPopup(pid, [&] { ClickOn(*icon, 3); })) << "opciones did not open";
  Xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("Up"),
           QStringLiteral("Return")});  // Salir, the last item
  ASSERT_TRUE(first.waitForFinished(3000)) << "Salir did not end the program";
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(DesktopTest, ASecondCopyShowsItsMessageAndEndsOnOk) {
  WriteConfig();
  Start(first);
  ASSERT_TRUE(WaitForWindow(first.processId(), IsMainWindow));
  Start(second);
  const auto message = WaitForWindow(
      second.processId(), [](const Window& w) { return NameOf(w) == QLatin1String("Creado by Quenby[xD]"); });
  ASSERT_TRUE(message);
  EXPECT_FALSE(WaitForWindow(second.processId(), IsMainWindow, 300));
  EXPECT_FALSE(WaitForWindow(second.processId(), IsTrayIcon, 300));
  EXPECT_TRUE(Screenshot(message->id, QStringLiteral("ui_second_copy.png")));
  Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), message->id});
  Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  ASSERT_TRUE(second.waitForFinished(3000));
  EXPECT_NE(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_TRUE(WaitForWindows(first.processId(), [](const QList<Window>& left) {
    return std::count_if(left.begin(), left.end(), IsTrayIcon) == 1 &&
           std::any_of(left.begin(), left.end(), IsMainWindow);
  })) << "the running copy keeps its window and its one icon";
}

TEST_F(DesktopTest, MissingConfigShowsItsMessageAndNeverTheWindow) {
  Start(first);
  const auto message = WaitForWindow(first.processId(),
                                     [](const Window& w) { return NameOf(w) == QLatin1String("error!!!"); });
  ASSERT_TRUE(message);
  EXPECT_FALSE(WaitForWindow(first.processId(), IsMainWindow, 300));
  Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), message->id});
  Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  ASSERT_TRUE(first.waitForFinished(3000));
  EXPECT_NE(first.exitCode(), 0);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
