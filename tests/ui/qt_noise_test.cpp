// Qt's noise kept out of standard error: the offscreen tray icon's search for an X11 tray
// says nothing there, while a connection that fails and Qt's other warnings still do.
#include "ui/qt_noise.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <utility>

namespace {

struct NoiseCase {
  const char* name;
  std::function<void()> provoke;
  const char* line;  // what Qt says
  bool told;         // whether it reaches standard error
};

void PrintTo(const NoiseCase& c, std::ostream* out) { *out << c.name; }

class QtNoiseFilter : public ::testing::TestWithParam<NoiseCase> {
 protected:
  void SetUp() override { ui::InstallQtNoiseFilter(); }
  void TearDown() override { qInstallMessageHandler(nullptr); }
};

TEST_P(QtNoiseFilter, DropsOnlyWhatSaysNothing) {
  testing::internal::CaptureStderr();
  GetParam().provoke();
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told.find(GetParam().line) != std::string::npos, GetParam().told) << told;
}

// Asks Qt for its runtime folder with XDG_RUNTIME_DIR naming `given`, or unset, and the
// temporary folder one of this case's own, where Qt makes one when it has none to use.
void AskForTheRuntimeFolder(const QTemporaryDir* given) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray temporary = qgetenv("TMPDIR");
  QTemporaryDir scratch;
  qputenv("TMPDIR", QFile::encodeName(scratch.path()));
  if (given != nullptr) {
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(given->path()));
  } else {
    qunsetenv("XDG_RUNTIME_DIR");
  }
  QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime}, std::pair{"TMPDIR", temporary}}) {
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }
}

const NoiseCase kCases[] = {
    {"TheOffscreenTrayIconsSearchForAnX11Tray",
     [] {
       QPixmap picture(16, 16);
       picture.fill(Qt::red);
       QSystemTrayIcon icon{QIcon(picture)};
       icon.show();
       icon.hide();
     },
     "systemTrayWindowChanged", false},
    {"NoRuntimeFolderGiven", [] { AskForTheRuntimeFolder(nullptr); }, "XDG_RUNTIME_DIR not set", false},
    {"ARuntimeFolderOthersMayEnter",
     [] {
       QTemporaryDir given;
       QFile::setPermissions(given.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther);
       AskForTheRuntimeFolder(&given);
     },
     "wrong permissions on runtime directory", true},
    {"AConnectionToNoSuchSignal",
     [] {
       QObject object;
       QObject::connect(&object, SIGNAL(neverDeclared()), &object, SLOT(deleteLater()));
     },
     "No such signal QObject::neverDeclared()", true},
    {"AFileWithoutAName", [] { QFile().open(QIODevice::ReadOnly); }, "No file name specified", true},
};

INSTANTIATE_TEST_SUITE_P(Lines, QtNoiseFilter, testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
