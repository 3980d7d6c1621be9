// The built program on one kind of tray host (WITH_DESKTOP_TRAY: trayer, an XEmbed tray, or
// lxqt, a StatusNotifierItem host) with a real notification service (dunst), driven from
// outside as a user would: the icon and the greeting, a flood's balloons, the double click
// that brings the hidden window back, and Salir from the icon's menu. Run by
// tests/support/with-desktop.sh. The program guards a network namespace of its own, where
// the flood comes from loopback addresses, so that it cuts nothing of this machine's.
// Screenshots of each step are left in the build folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "lab/flood.h"
#include "lab/netlab.h"
#include "x_desktop.h"

extern char** environ;

namespace {

using namespace ui_test;

// Low, so that a flood of 100 bans its address: the program sees only its own namespace.
const char* const kConfig = "[Configuracion]\nMaxConex=20\nMinBan=10\nNPermitidos=0\nBloquearpuertos=0\n";
constexpr std::uint16_t kServerPort = 7777;
const QString kGreeting = QStringLiteral("Velmora By Quenby[xD] Activado");
const QString kBanBalloon = QStringLiteral("Ataque Dos Detectado - Ip Bloqueda = 127.0.0.2");
// Generous: the machine may be busy with many other tests.
constexpr int kDeadlineMs = 15000;

template <class Condition>
bool WaitUntil(Condition condition, int ms = kDeadlineMs) {
  QElapsedTimer clock;
  clock.start();
  do {
    if (condition()) return true;
    QThread::msleep(50);
  } while (clock.elapsed() < ms);
  return condition();
}

// One Notify call as the notification service received it.
struct Notify {
  uint replaces = 0;
  QString summary, body;
  int actions = 0;
};

// The calls to the notification service on the session bus, as dbus-monitor sees them.
class NotificationCalls {
 public:
  explicit NotificationCalls(const QString& file) : file_(file) {
    monitor_.setStandardOutputFile(file_);
    monitor_.start(QStringLiteral("dbus-monitor"),
                   {QStringLiteral("--session"),
                    QStringLiteral("type='method_call',interface='org.freedesktop.Notifications'")});
  }
  ~NotificationCalls() {
    monitor_.kill();
    monitor_.waitForFinished();
  }

  // Once a call of our own shows up, the monitor sees every later one.
  bool Ready() {
    if (!monitor_.waitForStarted()) return false;
    QDBusMessage probe = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    return WaitUntil([&] {
      QDBusConnection::sessionBus().call(probe, QDBus::Block, 1000);
      return Text().contains(QLatin1String("member=GetServerInformation"));
    });
  }

  QList<Notify> Notifies() {
    static const QRegularExpression call(
        QStringLiteral(
            R"re(member=Notify\n\s*string "[^"]*"\n\s*uint32 (\d+)\n\s*string "[^"]*"\n\s*string "([^"]*)"\n\s*string "([^"]*)"\n\s*array \[\n(.*?)\])re"),
        QRegularExpression::DotMatchesEverythingOption);
    QList<Notify> found;
    for (auto match = call.globalMatch(Text()); match.hasNext();) {
      const QRegularExpressionMatch one = match.next();
      found.append({one.captured(1).toUInt(), one.captured(2), one.captured(3),
                    static_cast<int>(one.captured(4).count(QLatin1String("string")))});
    }
    return found;
  }

  int Closes() { return static_cast<int>(Text().count(QLatin1String("member=CloseNotification"))); }

 private:
  QString Text() {
    QFile file(file_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  const QString file_;
  QProcess monitor_;
};

int DisplayedNotifications() {
  bool ok = false;
  const int count =
      Run(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")}).toInt(&ok);
  return ok ? count : -1;
}

// The items the StatusNotifierWatcher holds.
QStringList RegisteredItems() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().front().value<QDBusVariant>().variant().toStringList();
}

// Whether the watcher holds an item of process `pid`; items are named by their bus name.
bool HasItemOf(qint64 pid) {
  for (const QString& item : RegisteredItems()) {
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixProcessID"));
    owner << item.section(QLatin1Char('/'), 0, 0);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(owner, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().front().toLongLong() == pid)
      return true;
  }
  return false;
}

bool Contains(const QRect& area, const Window& w) {
  return area.contains(QPoint(w.x + w.width / 2, w.y + w.height / 2));
}

class TrayHostTest : public testing::Test {
 protected:
  void SetUp() override {
    const bool ci = qEnvironmentVariable("CI") == QLatin1String("true");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
      if (ci) FAIL() << "no X server: run under with-desktop.sh";
      GTEST_SKIP() << "no X server";
    }
    if (geteuid() != 0) {
      if (ci) FAIL() << "needs root for its network namespace";
      GTEST_SKIP() << "needs root for its network namespace";
    }
    host = qEnvironmentVariable("WITH_DESKTOP_TRAY", QStringLiteral("trayer"));
    ASSERT_TRUE(host == QLatin1String("trayer") || host == QLatin1String("lxqt")) << host.toStdString();
    ASSERT_TRUE(folder.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM), folder.filePath(QStringLiteral("velmora"))));
    QFile config(folder.filePath(QStringLiteral("Config.ini")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(kConfig);
    config.close();

    e2e::DeleteLeftovers("vtray");
    const std::string name = "vtray-" + std::to_string(getpid()) + "-" + host.toStdString();
    netns = std::make_unique<e2e::Netns>(name);
    // The guard scans only while some interface besides loopback is up: a pair that leads
    // nowhere but to itself.
    netns->Ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    netns->Ip({"addr", "add", "10.200.251.1/24", "dev", "v0"});
    netns->Ip({"link", "set", "v0", "up"});
    netns->Ip({"link", "set", "v1", "up"});
    e2e::InNetns(name, [&] { listener = Listen(); });
    ASSERT_GE(listener, 0);
    ASSERT_TRUE(calls.Ready()) << "dbus-monitor saw nothing";
  }

  void TearDown() override {
    program.reset();
    if (listener >= 0) close(listener);
  }

  static int Listen() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kServerPort);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 1024) != 0)
      return -1;
    return fd;
  }

  void Start() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
      environment.push_back(entry);
    }
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.path().toStdString());
    const std::string logs = folder.path().toStdString();
    program = std::make_unique<e2e::Process>(
        netns->name(), std::vector<std::string>{folder.filePath(QStringLiteral("velmora")).toStdString()},
        environment, logs + "/out.txt", logs + "/err.txt");
  }

  // Where the icon is on the screen, once the host shows it.
  std::optional<Window> Icon() {
    if (host == QLatin1String("trayer")) return WaitForWindow(program->pid(), IsTrayIcon, kDeadlineMs);
    if (!WaitUntil([&] { return HasItemOf(program->pid()); })) return std::nullopt;
    // The panel along the top shows the status notifier alone, its first icon at the left.
    const auto panel =
        WaitForWindow(0, [](const Window& w) { return NameOf(w) == QLatin1String("LXQt Panel"); });
    if (!panel) return std::nullopt;
    return Window{panel->id, panel->x, panel->y, panel->height, panel->height};
  }

  // The balloons Qt draws itself: windows of the program that are neither its main window
  // nor its icon.
  QList<Window> Balloons(const Window& icon) {
    QList<Window> balloons;
    for (const Window& w : WindowsOf(program->pid()))
      if (w.id != icon.id && w.width > 100 && !IsMainWindow(w)) balloons.append(w);
    return balloons;
  }

  QString Shot(const QString& step) { return QStringLiteral("tray_%1_%2.png").arg(host, step); }

  QString host;
  QTemporaryDir folder;
  QTemporaryDir runtime;
  std::unique_ptr<e2e::Netns> netns;
  int listener = -1;
  NotificationCalls calls{folder.filePath(QStringLiteral("bus.txt"))};
  std::unique_ptr<e2e::Process> program;
};

TEST_F(TrayHostTest, GreetingFloodDoubleClickAndSalir) {
  const bool xembed = host == QLatin1String("trayer");
  Start();
  const qint64 pid = program->pid();
  ASSERT_TRUE(WaitForWindow(pid, IsMainWindow, kDeadlineMs)) << "no window";
  const auto icon = Icon();
  ASSERT_TRUE(icon) << "the host shows no icon";

  // One greeting and no empty balloon before it: at the icon on the XEmbed tray, from the
  // notification service on the other host.
  if (xembed) {
    ASSERT_TRUE(WaitUntil([&] { return Balloons(*icon).size() == 1; })) << "no greeting balloon";
    const Window balloon = Balloons(*icon).front();
    const QRect nearBalloon =
        QRect(balloon.x, balloon.y, balloon.width, balloon.height).adjusted(-48, -48, 48, 48);
    EXPECT_TRUE(Contains(nearBalloon, *icon))
        << "the balloon at " << balloon.x << "," << balloon.y << " points away from the icon at " << icon->x
        << "," << icon->y;
  } else {
    ASSERT_TRUE(WaitUntil([&] { return !calls.Notifies().isEmpty(); })) << "no greeting notification";
    EXPECT_TRUE(WaitUntil([] { return DisplayedNotifications() == 1; }));
  }
  EXPECT_TRUE(Screenshot(QStringLiteral("root"), Shot(QStringLiteral("greeting"))));
  const QList<Notify> atStart = calls.Notifies();
  if (xembed) {
    EXPECT_TRUE(atStart.isEmpty()) << "Qt draws the balloons on an XEmbed tray";
  } else {
    ASSERT_EQ(atStart.size(), 1);
    EXPECT_EQ(atStart.front().body, kGreeting);
    EXPECT_EQ(atStart.front().replaces, 0u);
  }

  // A flood of 100 from one address: it is banned, and one balloon is left on the screen.
  e2e::Flood flood;
  e2e::InNetns(netns->name(),
               [&] { flood.Open({"127.0.0.2"}, e2e::Endpoint::V4("127.0.0.1", kServerPort), 100); });
  EXPECT_TRUE(flood.PumpUntil([&] { return flood.Settled(); }, kDeadlineMs));
  EXPECT_TRUE(WaitUntil([&] {
    QFile log(folder.filePath(QStringLiteral("log.txt")));
    return log.open(QIODevice::ReadOnly) && log.readAll().startsWith("127.0.0.2  ");
  })) << "the flood was not banned";
  if (xembed) {
    EXPECT_TRUE(WaitForWindows(
        pid, [&](const QList<Window>&) { return Balloons(*icon).size() == 1; }, kDeadlineMs));
  } else {
    EXPECT_TRUE(WaitUntil([&] {
      const QList<Notify> now = calls.Notifies();
      return now.size() > 1 && now.back().body == kBanBalloon && DisplayedNotifications() == 1;
    })) << "the ban balloon did not take the greeting's place";
  }
  EXPECT_TRUE(Screenshot(QStringLiteral("root"), Shot(QStringLiteral("flood"))));
  const QList<Notify> afterFlood = calls.Notifies();
  std::printf("%s: %lld Notify calls after the flood, %d displayed\n", qPrintable(host),
              static_cast<long long>(afterFlood.size()), DisplayedNotifications());
  if (xembed) {
    EXPECT_TRUE(afterFlood.isEmpty());
  } else {
    for (qsizetype i = 0; i < afterFlood.size(); ++i) {
      EXPECT_EQ(afterFlood[i].actions, 0) << i;
      EXPECT_FALSE(afterFlood[i].body.isEmpty()) << i;
      if (i > 0) {
        EXPECT_EQ(afterFlood[i].replaces, afterFlood[1].replaces) << i << ": each replaces the shown one";
      }
    }
    EXPECT_NE(afterFlood[1].replaces, 0u);
  }

  // Closed, the window hides; a double click on the icon brings it back.
  const auto window = WaitForWindow(pid, IsMainWindow, kDeadlineMs);
  ASSERT_TRUE(window);
  ASSERT_TRUE(WaitUntil([&] {
    // A key pressed while the window manager is still making the window active may miss.
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window->id});
    Xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
    return WaitUntilGone(pid, IsMainWindow, 2000);
  })) << "closing did not hide the window";
  ClickOn(*icon, 1, 2);
  EXPECT_TRUE(WaitForWindow(pid, IsMainWindow, kDeadlineMs)) << "a double click did not show the window";

  // A right click opens opciones at the pointer, drawn by the program or by the host.
  QStringList before;
  for (const Window& w : WindowsOf(0)) before << w.id;
  ClickOn(*icon, 3);
  const auto menu = WaitForWindow(
      0, [&](const Window& w) { return !before.contains(w.id) && w.width >= 60 && w.height >= 60; },
      kDeadlineMs);
  ASSERT_TRUE(menu) << "opciones did not open";
  EXPECT_TRUE(Screenshot(QStringLiteral("root"), Shot(QStringLiteral("opciones"))));
  // Salir is the last entry, at the menu's foot.
  Xdotool({QStringLiteral("mousemove"), QString::number(menu->x + menu->width / 2),
           QString::number(menu->y + menu->height - 12)});
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(WaitUntil([&] { return !program->Running(); })) << "Salir did not end the program";
  EXPECT_TRUE(WIFEXITED(program->status()) && WEXITSTATUS(program->status()) == 0);

  // Nothing of it is left: no icon, no notification.
  if (!xembed) {
    EXPECT_TRUE(WaitUntil([&] { return RegisteredItems().isEmpty(); })) << "the icon stayed";
    EXPECT_TRUE(WaitUntil([] { return DisplayedNotifications() == 0; })) << "the balloon stayed";
    EXPECT_GE(calls.Closes(), 1);
  }
  // Little is left on the screen to tell a painted picture from a blank one: taken as it is.
  ui_test::Run(QStringLiteral("import"),
               {QStringLiteral("-window"), QStringLiteral("root"),
                QStringLiteral(VELMORA_ARTIFACTS "/") + Shot(QStringLiteral("salir"))});
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
