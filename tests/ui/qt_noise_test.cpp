// Qt's noise kept out of standard error: the offscreen tray icon's search for an X11 tray
// says nothing there, while a connection that fails and Qt's other warnings still do.
#include "ui/qt_noise.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <functional>
#include <string>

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
