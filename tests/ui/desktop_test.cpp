// The built program on a real X server with a window manager and a tray host, driven from
// outside with xdotool as a user would: window, tray icon, balloon, tray menu, the end.
// Screenshots of the window and of the greeting balloon are left in the build folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "x_desktop.h"

namespace {

using namespace ui_test;

// The program runs the real guard on this host's table beside other tests' connections: with
// this maximum nobody is ever cut or banned, and the host's firewall gets no table of it.
const char* const kConfig =
    "[Configuracion]\nMaxConex=1000000\nMinBan=10\nNPermitidos=1\nBloquearpuertos=0\nPuerto1=7777\n"
    "Cortafuegos=0\n";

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

  void Start(QProcess& copy, const QString& path = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!path.isEmpty()) environment.insert(QStringLiteral("PATH"), path);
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

// A desktop whose xdg-open is there but fails, as one whose default for text needs a
// terminal does (it exits 4): "Ver log" says where the log is.
TEST_F(DesktopTest, VerLogWithAFailingOpenerSaysWhereTheLogIs) {
  WriteConfig();
  QFile log(folder.filePath(QStringLiteral("log.txt")));
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.write("203.0.113.9  03-07-2026  18:05:09  80  1234\r\n");
  log.close();
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  QFile opener(bin.filePath(QStringLiteral("xdg-open")));
  ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
  opener.write("#!/bin/sh\nexit 4\n");
  opener.close();
  opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  Start(first, bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
  const auto window = WaitForWindow(first.processId(), IsMainWindow);
  ASSERT_TRUE(window);
  // "Ver log", at its place in the window's first frame.
  Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window->id, QString::number(3 + 185 + 23),
           QString::number(4 + 168 + 10)});
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  EXPECT_TRUE(Screenshot(QStringLiteral("root"), QStringLiteral("ui_ver_log_click.png")));
  const auto told =
      WaitForWindow(first.processId(), [](const Window& w) { return NameOf(w) == QLatin1String("Ver log"); });
  ASSERT_TRUE(told) << "nothing said where the log is: " << first.readAllStandardError().toStdString();
  EXPECT_TRUE(Screenshot(told->id, QStringLiteral("ui_ver_log.png")));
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

// `sudo` on a desktop: root runs the program on the display of a user whose cookie file is
// that user's, mode 0600. Once root has given up every capability but CAP_NET_ADMIN it may
// not read that file; Qt, finding no cookie, could not connect and aborted the start.
class RootOnAUsersDisplay : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      if (qEnvironmentVariable("CI") == QLatin1String("true")) FAIL() << "needs root and another user";
      GTEST_SKIP() << "needs root and another user";
    }
    ASSERT_TRUE(work.isValid() && runtime.isValid());
    QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther);
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  void TearDown() override {
    for (QProcess* process : {&program, &server}) {
      process->kill();
      process->waitForFinished();
    }
  }

  // One entry for any display (the wildcard family, no display number), as xauth writes
  // them: family, address, number, name and data, each length first, big-endian.
  void WriteCookieFile() {
    const auto field = [](const QByteArray& bytes) {
      return QByteArray(1, static_cast<char>(bytes.size() >> 8)) + static_cast<char>(bytes.size() & 0xFF) +
             bytes;
    };
    const QByteArray entry = QByteArray("\xff\xff", 2) + field({}) + field({}) + field("MIT-MAGIC-COOKIE-1") +
                             field("velmora-cookie16");
    QFile file(CookiePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(entry);
    file.close();
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(CookiePath().toLocal8Bit().constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(CookiePath().toLocal8Bit().constData(), 0600), 0);
  }
  QString CookiePath() const { return work.filePath(QStringLiteral("Xauthority")); }

  // Xvfb with access control by the cookie file; its display, once it takes clients.
  QString StartServer() {
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-auth"), CookiePath(),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted()) return {};
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(15000)) number += server.readAllStandardOutput();
    return number.trimmed().isEmpty() ? QString()
                                      : QStringLiteral(":") + QString::fromLatin1(number.trimmed());
  }

  QTemporaryDir work;
  QTemporaryDir runtime;
  QProcess server;
  QProcess program;
};

TEST_F(RootOnAUsersDisplay, ConnectsWithTheUsersCookie) {
  WriteCookieFile();
  const QString display = StartServer();
  ASSERT_FALSE(display.isEmpty()) << server.readAllStandardError().toStdString();
  const QString folder = work.filePath(QStringLiteral("velmora"));
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM), folder + QStringLiteral("/velmora")));
  QFile config(folder + QStringLiteral("/Config.ini"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(kConfig);
  config.close();

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment.insert(QStringLiteral("DISPLAY"), display);
  environment.insert(QStringLiteral("XAUTHORITY"), CookiePath());
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  program.setProcessEnvironment(environment);
  // In a network namespace of its own: the guard's firewall table and cuts stay in there.
  program.start(QStringLiteral("/usr/bin/unshare"),
                {QStringLiteral("--net"), QStringLiteral("--"), folder + QStringLiteral("/velmora")});
  ASSERT_TRUE(program.waitForStarted());

  // xdotool, as root, reads the cookie file itself.
  qputenv("DISPLAY", display.toLocal8Bit());
  qputenv("XAUTHORITY", CookiePath().toLocal8Bit());
  const auto window = WaitForWindow(program.processId(), IsMainWindow, 30000);
  qunsetenv("DISPLAY");
  qunsetenv("XAUTHORITY");
  const bool ended = program.waitForFinished(100);
  EXPECT_TRUE(window) << (ended ? "ended" : "running")
                      << " without a window, having said: " << program.readAllStandardError().toStdString();
  EXPECT_FALSE(ended);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
