// The built program as a process: it starts without a display, keeps to one copy per user,
// and refuses to start, headless, with its message on standard error and an end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

#include "platform/qt/instance_lock.h"
#include "qt_driving.h"
#include "ui/start_up.h"
#include "window_fixture.h"

namespace ui_test {
namespace {

// The copies run the real guard on this host's table beside other tests' connections: with
// this maximum nobody is ever cut or banned, and the host's firewall gets no table of theirs.
const char* const kHarmlessConfig =
    "[Configuracion]\nMaxConex=1000000\nMinBan=10\nNPermitidos=0\nBloquearpuertos=0\nCortafuegos=0\n";

// A folder holding a copy of the program and a Config.ini, and a runtime folder of its own
// for the one-copy lock, so parallel tests do not meet.
class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    program = folder.filePath(QStringLiteral("velmora"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM), program));
    QFile config(folder.filePath(QStringLiteral("Config.ini")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(kHarmlessConfig);
  }
  void TearDown() override {
    first.kill();
    first.waitForFinished();
  }

  // Starts a copy with no display at all: the program must choose the offscreen platform.
  // With `ownNetwork` and root, in a network namespace of its own, where the firewall table a
  // guarding copy makes stays out of the host's.
  void StartWithoutDisplay(QProcess& copy, bool ownNetwork = false) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    copy.setProcessEnvironment(environment);
    copy.setWorkingDirectory(QDir::tempPath());
    if (ownNetwork && ::geteuid() == 0) {
      copy.start(QStringLiteral("/usr/bin/unshare"),
                 {QStringLiteral("--net"), QStringLiteral("--"), program});
    } else {
      copy.start(program, {});
    }
    ASSERT_TRUE(copy.waitForStarted());
  }

  // Start-up's one-copy step, run in this process against the copies' runtime folder.
  bool IsOnlyCopyBesideThem() {
    const QByteArray own = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    platform::InstanceLock lock(QStringLiteral("velmora"));
    const bool only = ui::IsOnlyCopy(lock, ui::RefusalOutput::MessageBox);
    qputenv("XDG_RUNTIME_DIR", own);
    return only;
  }

  // True when `copy` is still running after `ms` milliseconds.
  static bool StillRunningAfter(QProcess& copy, int ms) { return !copy.waitForFinished(ms); }

  QTemporaryDir folder;
  QTemporaryDir runtime;
  QString program;
  QProcess first;
};

TEST_F(ProgramTest, StartsAndKeepsRunningWithNoDisplay) {
  StartWithoutDisplay(first);
  EXPECT_TRUE(StillRunningAfter(first, 1500)) << first.readAllStandardError().toStdString();
}

// While a copy runs, start-up shows the information message and refuses to go on; the
// running copy is untouched.
TEST_F(ProgramTest, ASecondCopyIsToldAndRefused) {
  StartWithoutDisplay(first);
  ASSERT_TRUE(StillRunningAfter(first, 1000));

  SeenMessage seen;
  const auto watch = WhenModalAppears([&](QWidget* modal) {
    ASSERT_TRUE(ReadMessage(modal, seen));
    qobject_cast<QMessageBox*>(modal)->accept();
  });
  EXPECT_FALSE(IsOnlyCopyBesideThem());
  EXPECT_EQ(seen.text, QStringLiteral("Ya tiene el Velmora abierto!!!!"));
  EXPECT_EQ(seen.title, QStringLiteral("Creado by Quenby[xD]"));
  EXPECT_EQ(seen.icon, QMessageBox::Information);
  EXPECT_EQ(seen.buttons, QMessageBox::Ok);
  EXPECT_TRUE(StillRunningAfter(first, 200));
}

TEST_F(ProgramTest, OnceTheFirstCopyIsGoneAnotherMayStart) {
  StartWithoutDisplay(first);
  ASSERT_TRUE(StillRunningAfter(first, 1000));
  first.kill();
  first.waitForFinished();
  EXPECT_TRUE(IsOnlyCopyBesideThem());
}

// Headless there is no box to close: a refusal is its text on standard error and the end
// of the program, status 1, well within a generous deadline (a loaded machine).
struct Refused;

class HeadlessRefusal : public ProgramTest, public testing::WithParamInterface<Refused> {
 public:
  QString ConfigPath() const { return folder.filePath(QStringLiteral("Config.ini")); }

  // Started without a display, the first copy holds the lock once its lock file is there.
  void StartAFirstCopy() {
    StartWithoutDisplay(first, /*ownNetwork=*/true);
    const QString lockFile = QDir(runtime.path()).filePath(QStringLiteral("velmora.lock"));
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(lockFile) && first.state() == QProcess::Running && clock.elapsed() < 30000)
      QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(lockFile)) << first.readAllStandardError().toStdString();
  }
};

struct Refused {
  const char* name;
  std::function<void(HeadlessRefusal&)> make;
  QString text;
  bool namesTheFile;
};

void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

const Refused kRefusals[] = {
    {"SecondCopy", [](HeadlessRefusal& t) { t.StartAFirstCopy(); },
     QStringLiteral("Ya tiene el Velmora abierto!!!!"), false},
    {"MissingConfig", [](HeadlessRefusal& t) { QFile::remove(t.ConfigPath()); },
     QStringLiteral("No se encontro el archivo de configuración"), true},
    // Reading a process's memory from address 0 fails as an I/O error.
    {"UnreadableConfig",
     [](HeadlessRefusal& t) {
       const QString path = t.ConfigPath();
       QFile::remove(path);
       QFile::link(QStringLiteral("/proc/self/mem"), path);
     },
     QStringLiteral("No se pudo leer el archivo de configuración: "), true},
    {"TooLargeConfig", [](HeadlessRefusal& t) { QFile(t.ConfigPath()).resize(qint64{8} << 30); },
     QStringLiteral("El archivo de configuración pasa de 1 MiB"), true},
};

TEST_P(HeadlessRefusal, EndsAtOnceWithItsTextOnStandardError) {
  GetParam().make(*this);
  QProcess refused;
  StartWithoutDisplay(refused, /*ownNetwork=*/true);
  const bool ended = refused.waitForFinished(30000);
  if (!ended) {
    refused.kill();
    refused.waitForFinished();
  }
  const QString told = QString::fromLocal8Bit(refused.readAllStandardError());
  ASSERT_TRUE(ended) << "still running, having said: " << told.toStdString();
  EXPECT_EQ(refused.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(refused.exitCode(), 1);
  EXPECT_TRUE(told.contains(QStringLiteral("velmora: ") + GetParam().text)) << told.toStdString();
  if (GetParam().namesTheFile) {
    EXPECT_TRUE(told.contains(ConfigPath())) << told.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, HeadlessRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.name); });

// The real end: the icon leaves the tray, then the process ends with nothing run after it,
// no destructor either (the control's own would take the icon out a second time).
TEST(SalirDeathTest, EndsTheProcessAtOnceWithTheIconRemoved) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile config(folder.filePath(QStringLiteral("Config.ini")));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(kConfig);
  config.close();
  EXPECT_EXIT(
      {
        ScriptedTcpStack stack;
        OnlineProbe probe;
        ModGetStack::UseStack(stack);
        NetDetect::UseProbe(probe);
        platform::SetShellNotifyBackend([](std::uint32_t message, const platform::NOTIFYICONDATAA&) {
          if (message == platform::NIM_DELETE) std::fputs("icon removed\n", stderr);
          return true;
        });
        FrmMain window(folder.path(), 0);
        if (window.FormLoad()) {
          window.show();
          window.findChild<QAction*>(QStringLiteral("Salir"))->trigger();
        }
        std::fputs("still running\n", stderr);
      },
      testing::ExitedWithCode(0), "icon removed\n$");
}

}  // namespace
}  // namespace ui_test
