// The built program as a process: it starts without a display, keeps to one copy per
// installation folder (a killed copy leaves nothing behind, another user can block none),
// and refuses to start, headless, with its message on standard error and an end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/files/instance_lock.h"
#include "qt_driving.h"
#include "support/ci.h"
#include "support/flock_holder.h"
#include "ui/start_up.h"
#include "window_fixture.h"

namespace ui_test {
namespace {

// The copies run the real guard on this host's table beside other tests' connections: with
// this maximum nobody is ever cut or banned, and the host's firewall gets no table of theirs.
const char* const kHarmlessConfig =
    "[Configuracion]\nMaxConex=1000000\nMinBan=10\nNPermitidos=0\nBloquearpuertos=0\nCortafuegos=0\n";

// A folder holding a copy of the program and a Config.ini, an installation of its own, and
// a runtime folder for Qt's files, so parallel tests do not meet.
class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    program = Install(folder);
  }
  void TearDown() override {
    for (QProcess* copy : {&first, &second}) {
      copy->kill();
      copy->waitForFinished();
    }
  }

  // A copy of the program and a Config.ini in `where`; the program's path.
  static QString Install(const QTemporaryDir& where) {
    const QString copy = where.filePath(QStringLiteral("velmora"));
    EXPECT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM), copy));
    QFile config(where.filePath(QStringLiteral("Config.ini")));
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(kHarmlessConfig);
    return copy;
  }

  static QString LockPathOf(const QTemporaryDir& where) {
    return where.filePath(QStringLiteral("velmora.lock"));
  }
  QString LockPath() const { return LockPathOf(folder); }

  // Starts a copy with no display at all: the program must choose the offscreen platform.
  // With `ownNetwork` and root, in a network namespace of its own, where the firewall table a
  // guarding copy makes stays out of the host's. `which` names another copy than the
  // fixture's, `given` an environment in place of this process's with the fixture's runtime
  // folder.
  void StartWithoutDisplay(QProcess& copy, bool ownNetwork = false, const QString& which = {},
                           std::optional<QProcessEnvironment> given = std::nullopt) {
    QProcessEnvironment environment = given.value_or(QProcessEnvironment::systemEnvironment());
    if (!given) environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      environment.remove(QLatin1String(name));
    copy.setProcessEnvironment(environment);
    copy.setWorkingDirectory(QDir::tempPath());
    const QString started = which.isEmpty() ? program : which;
    if (ownNetwork && ::geteuid() == 0) {
      copy.start(QStringLiteral("/usr/bin/unshare"),
                 {QStringLiteral("--net"), QStringLiteral("--"), started});
    } else {
      copy.start(started, {});
    }
    ASSERT_TRUE(copy.waitForStarted());
  }

  // Start-up's one-copy step, run in this process against the copies' folder.
  bool IsOnlyCopyBesideThem() {
    platform::InstanceLock lock(folder.path().toStdString());
    return ui::IsOnlyCopy(lock, ui::RefusalOutput::MessageBox);
  }

  // Waits until `copy` holds the lock of the installation whose lock file is `lock`: the
  // kernel's list of locks says so without taking it.
  static bool HoldsItsLock(QProcess& copy, const QString& lock) {
    QElapsedTimer clock;
    clock.start();
    while (support::FlockHolder(lock.toStdString()) != copy.processId()) {
      if (copy.state() != QProcess::Running || clock.elapsed() > 30000) return false;
      QThread::msleep(20);
    }
    return true;
  }

  // True when `copy` is still running after `ms` milliseconds.
  static bool StillRunningAfter(QProcess& copy, int ms) { return !copy.waitForFinished(ms); }

  QTemporaryDir folder;
  QTemporaryDir runtime;
  QString program;
  QProcess first;
  QProcess second;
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

// Headless, the second copy's line names the installation and the process holding its lock,
// for an operator who reads it in a journal.
TEST_F(ProgramTest, ASecondCopyHeadlessNamesTheFolderAndTheHolder) {
  StartWithoutDisplay(first, /*ownNetwork=*/true);
  ASSERT_TRUE(HoldsItsLock(first, LockPath())) << first.readAllStandardError().toStdString();
  StartWithoutDisplay(second, /*ownNetwork=*/true);
  ASSERT_TRUE(second.waitForFinished(30000));
  const QString told = QString::fromLocal8Bit(second.readAllStandardError());
  EXPECT_TRUE(
      told.contains(QStringLiteral("velmora: Ya tiene el Velmora abierto!!!! (%1: velmora.lock is held by "
                                   "process %2)\n")
                        .arg(QFileInfo(folder.path()).absoluteFilePath())
                        .arg(first.processId())))
      << told.toStdString();
}

// A copy run first as a user left its lock file, the user's and of mode 0600, in the folder;
// root, starting there next, opens it before it gives up the right to open any file.
TEST_F(ProgramTest, RootStartsWhereAUsersCopyLeftItsLockFile) {
  REQUIRE_OR_SKIP(::geteuid() == 0, "needs root and another user");
  {
    QFile lock(LockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
  }
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(LockPath().toLocal8Bit().constData(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(LockPath().toLocal8Bit().constData(), 0600), 0);
  StartWithoutDisplay(first, /*ownNetwork=*/true);
  EXPECT_TRUE(HoldsItsLock(first, LockPath())) << first.readAllStandardError().toStdString();
}

// And the other way round: root's first start in a user's folder makes the lock file that
// user's, so that the user's own start there later is not refused.
TEST_F(ProgramTest, RootsStartInAUsersFolderLeavesTheLockFileTheUsers) {
  REQUIRE_OR_SKIP(::geteuid() == 0, "needs root and another user");
  constexpr uid_t kNobody = 65534;
  const QByteArray path = folder.path().toLocal8Bit();
  ASSERT_EQ(::chown(path.constData(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(path.constData(), 0755), 0);
  StartWithoutDisplay(first, /*ownNetwork=*/true);
  ASSERT_TRUE(HoldsItsLock(first, LockPath())) << first.readAllStandardError().toStdString();
  struct stat lock {};
  ASSERT_EQ(::stat(LockPath().toLocal8Bit().constData(), &lock), 0);
  EXPECT_EQ(lock.st_uid, kNobody);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(30000));
  QProcess holder;
  holder.start(
      QStringLiteral("/usr/bin/setpriv"),
      {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
       QStringLiteral("--"), QStringLiteral(INSTANCE_LOCK_HOLDER), folder.path()});
  // It says what came of its try, and holds a lock it took until it is killed.
  QString answer;
  while (!answer.contains(QLatin1Char('\n')) && holder.waitForReadyRead(30000))
    answer += QString::fromLatin1(holder.readAllStandardOutput());
  holder.kill();
  holder.waitForFinished();
  EXPECT_EQ(answer.trimmed(), QStringLiteral("Locked"));
}

// Killed with SIGKILL, a copy has no say: the kernel lets go of its lock, and the next start
// from the same folder guards.
TEST_F(ProgramTest, AKilledCopyLeavesNothingThatRefusesTheNextStart) {
  StartWithoutDisplay(first, /*ownNetwork=*/true);
  ASSERT_TRUE(HoldsItsLock(first, LockPath())) << first.readAllStandardError().toStdString();
  first.kill();
  first.waitForFinished();
  StartWithoutDisplay(second, /*ownNetwork=*/true);
  EXPECT_TRUE(HoldsItsLock(second, LockPath())) << second.readAllStandardError().toStdString();
  EXPECT_TRUE(StillRunningAfter(second, 500));
  EXPECT_EQ(platform::InstanceLock(folder.path().toStdString()).TryLock(),
            platform::InstanceLock::State::HeldElsewhere);
}

// The lock is the installation's, not the user's: a copy in another folder runs beside.
TEST_F(ProgramTest, TwoInstallationsRunSideBySide) {
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  const QString otherProgram = Install(other);
  StartWithoutDisplay(first, /*ownNetwork=*/true);
  StartWithoutDisplay(second, /*ownNetwork=*/true, otherProgram);
  EXPECT_TRUE(HoldsItsLock(first, LockPath())) << first.readAllStandardError().toStdString();
  EXPECT_TRUE(HoldsItsLock(second, LockPathOf(other))) << second.readAllStandardError().toStdString();
  EXPECT_TRUE(StillRunningAfter(first, 200));
  EXPECT_TRUE(StillRunningAfter(second, 200));
}

// Another local user tries everything open to it: to make the lock file in the installation
// (not writable for it), to open the one there, and to leave lock files and a runtime folder
// of its own in the shared temporary folder of a start without XDG_RUNTIME_DIR (sudo, cron,
// a service). The start as root guards all the same.
TEST_F(ProgramTest, AnotherUserCannotMakeAStartRefuseItself) {
  REQUIRE_OR_SKIP(::geteuid() == 0, "needs root to be another user");
  // As /opt/velmora is: others may go through and run the program, not write there.
  QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther);
  QTemporaryDir shared;
  ASSERT_TRUE(shared.isValid());
  ASSERT_EQ(::chmod(shared.path().toLocal8Bit().constData(), 01777), 0);  // as /tmp is
  const auto asNobody = [](QProcess& process, const QString& command, const QStringList& arguments) {
    process.start(QStringLiteral("/usr/bin/setpriv"),
                  QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--"), command} +
                      arguments);
  };
  // A live process of nobody's named like the program, and lock files naming it (pid, program,
  // host) where a per-user lock would look for them.
  QProcess planter;
  asNobody(planter, QStringLiteral("/bin/sh"),
           {QStringLiteral("-c"),
            QStringLiteral(
                "mkdir -m 0700 \"$0/runtime-root\" && cp /bin/sleep \"$0/velmora\" && "
                "{ \"$0/velmora\" 600 </dev/null >/dev/null 2>&1 & } && "
                "for f in \"$0/runtime-root/velmora.lock\" \"$0/velmora-0.lock\" \"$0/velmora.lock\"; do "
                "printf '%s\\nvelmora\\n%s\\n' \"$!\" \"$(uname -n)\" > \"$f\"; done && echo \"$!\""),
            shared.path()});
  ASSERT_TRUE(planter.waitForFinished(30000));
  ASSERT_EQ(planter.exitCode(), 0) << planter.readAllStandardError().toStdString();
  struct KilledAtTheEnd {
    pid_t pid;
    ~KilledAtTheEnd() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  };
  const KilledAtTheEnd decoy{static_cast<pid_t>(planter.readAllStandardOutput().trimmed().toInt())};
  ASSERT_GT(decoy.pid, 0);
  const auto triesTheLock = [&] {
    QProcess holder;
    asNobody(holder, QStringLiteral(INSTANCE_LOCK_HOLDER), {folder.path()});
    holder.waitForFinished(30000);
    return QString::fromLatin1(holder.readAllStandardOutput()).trimmed();
  };
  EXPECT_EQ(triesTheLock(), QStringLiteral("CannotOpen")) << "before the start";
  EXPECT_FALSE(QFile::exists(LockPath()));

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  environment.insert(QStringLiteral("TMPDIR"), shared.path());
  StartWithoutDisplay(first, /*ownNetwork=*/true, {}, environment);
  ASSERT_TRUE(HoldsItsLock(first, LockPath())) << first.readAllStandardError().toStdString();
  EXPECT_EQ(triesTheLock(), QStringLiteral("CannotOpen")) << "while it runs";
  EXPECT_TRUE(StillRunningAfter(first, 200));
  EXPECT_FALSE(first.readAllStandardError().contains("Ya tiene el Velmora abierto!!!!"));
}

// Headless there is no box to close: a refusal is its text on standard error and the end
// of the program, status 1, well within a generous deadline (a loaded machine).
struct Refused;

class HeadlessRefusal : public ProgramTest, public testing::WithParamInterface<Refused> {
 public:
  using ProgramTest::LockPath;
  QString ConfigPath() const { return folder.filePath(QStringLiteral("Config.ini")); }

  // A first copy, started without a display, that holds the folder's lock.
  void StartAFirstCopy() {
    StartWithoutDisplay(first, /*ownNetwork=*/true);
    ASSERT_TRUE(HoldsItsLock(first, LockPath())) << first.readAllStandardError().toStdString();
  }
  // Puts `mode` on a lock file of the installation, made first when missing.
  void LockFileWithMode(QFile::Permissions mode) {
    QFile lock(LockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    ASSERT_TRUE(lock.setPermissions(mode));
  }
};

struct Refused {
  const char* name;
  std::function<void(HeadlessRefusal&)> make;
  QString text;
  const char* file;  // the file that standard error names, if any
};

void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

const Refused kRefusals[] = {
    {"SecondCopy", [](HeadlessRefusal& t) { t.StartAFirstCopy(); },
     QStringLiteral("Ya tiene el Velmora abierto!!!!"), nullptr},
    {"LockFileOthersMayOpen",
     [](HeadlessRefusal& t) { t.LockFileWithMode(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther); },
     QStringLiteral("Otros usuarios pueden abrir el archivo de bloqueo"), "velmora.lock"},
    // A FIFO would block an open that waits for a writer: the start ends all the same.
    {"LockFileAFifo", [](HeadlessRefusal& t) { ::mkfifo(t.LockPath().toLocal8Bit().constData(), 0600); },
     QStringLiteral("El archivo de bloqueo no es un archivo normal"), "velmora.lock"},
    {"LockFileALink", [](HeadlessRefusal& t) { QFile::link(t.ConfigPath(), t.LockPath()); },
     QStringLiteral("No se pudo abrir el archivo de bloqueo: ") +
         QString::fromLocal8Bit(std::strerror(ELOOP)),
     "velmora.lock"},
    {"MissingConfig", [](HeadlessRefusal& t) { QFile::remove(t.ConfigPath()); },
     QStringLiteral("No se encontro el archivo de configuración"), "Config.ini"},
    // Reading a process's memory from address 0 fails as an I/O error.
    {"UnreadableConfig",
     [](HeadlessRefusal& t) {
       const QString path = t.ConfigPath();
       QFile::remove(path);
       QFile::link(QStringLiteral("/proc/self/mem"), path);
     },
     QStringLiteral("No se pudo leer el archivo de configuración: "), "Config.ini"},
    {"TooLargeConfig", [](HeadlessRefusal& t) { QFile(t.ConfigPath()).resize(qint64{8} << 30); },
     QStringLiteral("El archivo de configuración pasa de 1 MiB"), "Config.ini"},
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
  if (GetParam().file != nullptr) {
    EXPECT_TRUE(told.contains(folder.filePath(QLatin1String(GetParam().file)))) << told.toStdString();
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
        guard::GuardEngine engine(folder.path().toStdString());
        FrmMain window(engine, folder.path(), 0);
        if (window.FormLoad()) {
          window.show();
          // This process ends with no destructor run: it takes its own folder away first (a
          // death test's child runs the test anew, with a folder of its own).
          QDir(folder.path()).removeRecursively();
          window.findChild<QAction*>(QStringLiteral("Salir"))->trigger();
        }
        std::fputs("still running\n", stderr);
      },
      testing::ExitedWithCode(0), "icon removed\n$");
}

}  // namespace
}  // namespace ui_test
