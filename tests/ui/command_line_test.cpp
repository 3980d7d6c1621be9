// The built program's command line: --help and --version answer and end, the commands to a
// running guard say why they could not reach one, anything else is refused with status 2,
// and none of them starts the guard: no netlink socket, no eBPF program, no lock, no window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ci.h"

namespace ui_test {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";

struct Arguments {
  const char* name;
  QStringList arguments;
  int status;
  // Standard output exactly, or, when it is refused, the start of standard error.
  QString out;
  QString errStart;
};

void PrintTo(const Arguments& c, std::ostream* out) { *out << c.name; }

const QString kUsageStart = QStringLiteral("Usage: velmora [--help | --version]\n");

const Arguments kCommandLines[] = {
    {"Help", {"--help"}, 0, kUsageStart, {}},
    {"Version", {"--version"}, 0, QStringLiteral("velmora " VELMORA_VERSION "\n"), {}},
    {"UnknownOption", {"--bogus"}, 2, {}, QStringLiteral("velmora: unexpected argument '--bogus'\n\n")},
    {"AWord", {"Config.ini"}, 2, {}, QStringLiteral("velmora: unexpected argument 'Config.ini'\n\n")},
    {"AnEmptyArgument", {""}, 2, {}, QStringLiteral("velmora: unexpected argument ''\n\n")},
    {"ShortHelp", {"-h"}, 2, {}, QStringLiteral("velmora: unexpected argument '-h'\n\n")},
    // Qt's own options are not Qt's to see: this one would load a plugin from a folder.
    {"QtOption",
     {"-platformpluginpath", "/tmp"},
     2,
     {},
     QStringLiteral("velmora: unexpected argument '-platformpluginpath'\n\n")},
    {"HelpAndMore",
     {"--help", "--version"},
     2,
     {},
     QStringLiteral("velmora: unexpected argument '--version'\n\n")},
    {"VersionAndMore", {"--version", "x"}, 2, {}, QStringLiteral("velmora: unexpected argument 'x'\n\n")},
};

class CommandLine : public testing::TestWithParam<Arguments> {};

// The copy runs without Config.ini and without a display: a guard that started would refuse
// with status 1 and its message, or, past that, ask the kernel for sockets; under strace,
// every socket, bpf and flock call is seen.
TEST_P(CommandLine, AnswersAndEndsWithoutStartingTheGuard) {
  const Arguments& c = GetParam();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString program = folder.filePath(QStringLiteral("velmora"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM), program));
  const QString trace = folder.filePath(QStringLiteral("trace.txt"));
  const bool traced = QFile::exists(QLatin1String(kStrace));
  if (!traced && support::InCi()) FAIL() << kStrace << " is missing (scripts/install-deps.sh)";

  QProcess copy;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(QLatin1String(name));
  // In the sanitizer build: LeakSanitizer cannot look at a traced process, and ends it.
  const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
  environment.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
  copy.setProcessEnvironment(environment);
  if (traced) {
    copy.start(QLatin1String(kStrace),
               QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                           QStringLiteral("trace=socket,bpf,flock"), QStringLiteral("-o"), trace,
                           QStringLiteral("--"), program} +
                   c.arguments);
  } else {
    copy.start(program, c.arguments);
  }
  ASSERT_TRUE(copy.waitForFinished(30000)) << "still running";
  const QString out = QString::fromLocal8Bit(copy.readAllStandardOutput());
  const QString err = QString::fromLocal8Bit(copy.readAllStandardError());
  EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy.exitCode(), c.status) << err.toStdString();
  if (c.status == 0) {
    EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
    if (c.out != kUsageStart) {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(err, QString());
  } else {
    EXPECT_EQ(out, QString());
    EXPECT_TRUE(err.startsWith(c.errStart)) << err.toStdString();
    EXPECT_TRUE(err.contains(kUsageStart)) << "no usage after the error: " << err.toStdString();
  }
  if (traced) {
    QFile calls(trace);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLocal8Bit(calls.readAll()), QString()) << "the guard began to start";
  }
  // Nothing of a start is left in the folder: no lock file, no log.
  QStringList expected{QStringLiteral("velmora")};
  if (traced) expected.prepend(QStringLiteral("trace.txt"));
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name), expected);
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine, testing::ValuesIn(kCommandLines),
                         [](const auto& p) { return std::string(p.param.name); });

// The commands to a running guard, from a copy beside which none runs: a usage error is
// status 2 and says what is wrong, a command that is well formed is status 3 and names
// each socket it tried. Neither starts a guard: nothing is made in the folder.
const Arguments kCommands[] = {
    {"NoGuard", {"status"}, 3, {}, QStringLiteral("velmora: no guard of ")},
    {"NoGuardAsJson", {"--json", "bans"}, 3, {}, QStringLiteral("velmora: no guard of ")},
    {"BanWithoutAddress", {"ban"}, 2, {}, QStringLiteral("velmora: ban takes one address\n")},
    {"BanOfTwo",
     {"ban", "192.0.2.1", "192.0.2.2"},
     2,
     {},
     QStringLiteral("velmora: ban takes one address\n")},
    {"StatusWithAWord",
     {"status", "now"},
     2,
     {},
     QStringLiteral("velmora: status takes no argument 'now'\n")},
    {"TopOfZero",
     {"connections", "--top", "0"},
     2,
     {},
     QStringLiteral("velmora: --top takes a whole number from 1 to 1000000, not '0'\n")},
    {"TopWithoutValue", {"connections", "--top"}, 2, {}, QStringLiteral("velmora: --top needs a value\n")},
    {"TopOfAnotherCommand",
     {"bans", "--top", "3"},
     2,
     {},
     QStringLiteral("velmora: --top goes with connections only\n")},
    {"NoSuchFolder",
     {"--folder", "/nonexistent/velmora", "status"},
     2,
     {},
     QStringLiteral("velmora: no such folder: /nonexistent/velmora\n")},
    {"OptionsWithoutCommand", {"--json"}, 2, {}, QStringLiteral("velmora: no command\n")},
    {"UnknownCommandAfterOption",
     {"--json", "halt"},
     2,
     {},
     QStringLiteral("velmora: unknown command 'halt'\n")},
};

class Command : public testing::TestWithParam<Arguments> {};

TEST_P(Command, SaysWhatItCouldNotDo) {
  const Arguments& c = GetParam();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString program = folder.filePath(QStringLiteral("velmora"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM), program));
  QProcess copy;
  copy.start(program, c.arguments);
  ASSERT_TRUE(copy.waitForFinished(30000)) << "still running";
  const QString err = QString::fromLocal8Bit(copy.readAllStandardError());
  EXPECT_EQ(copy.exitCode(), c.status) << err.toStdString();
  EXPECT_EQ(copy.readAllStandardOutput(), QByteArray());
  EXPECT_TRUE(err.startsWith(c.errStart)) << err.toStdString();
  if (c.status == 3) {
    const QString own = QDir(folder.path()).canonicalPath();
    EXPECT_TRUE(err.contains(own + QStringLiteral("/velmora.sock: No such file or directory")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("/run/velmora/velmora-"))) << err.toStdString();
  } else {
    EXPECT_TRUE(err.endsWith(QStringLiteral("Try 'velmora --help'.\n"))) << err.toStdString();
  }
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name), QStringList{QStringLiteral("velmora")});
}

INSTANTIATE_TEST_SUITE_P(Commands, Command, testing::ValuesIn(kCommands),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ui_test
