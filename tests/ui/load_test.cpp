// The load handler: tray icon and greeting, then the settings; the missing-file stop; the
// clock that waits for the settings.
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QTest>

#include "qt_driving.h"
#include "window_fixture.h"

namespace ui_test {
namespace {

using LoadTest = WindowTest;

// The icon goes up with its tip, then the greeting balloon, both before the settings.
TEST_F(LoadTest, TrayIconAndGreetingComeBeforeTheSettings) {
  Loaded();
  ASSERT_EQ(tray.size(), 2u);
  EXPECT_EQ(tray[0].message, platform::NIM_ADD);
  EXPECT_EQ(tray[0].tip, "Velmora By Quenby[xD] Activado");
  EXPECT_EQ(tray[1].message, platform::NIM_MODIFY);
  EXPECT_EQ(tray[1].info, "Velmora By Quenby[xD] Activado");
  EXPECT_EQ(tray[1].title, "Seguridad Zelt-Quenby[xD]");
  EXPECT_EQ(tray[1].infoFlags, platform::NIIF_INFO);
  EXPECT_FALSE(tray[0].settingsLoaded);
  EXPECT_FALSE(tray[1].settingsLoaded);
  EXPECT_EQ(window->State().MaxConex, 20);
}

TEST_F(LoadTest, SettingsReachTheGuardsStateAndTheAllowedPortList) {
  TestWindow& w = Loaded();
  const guard::GuardState& state = w.State();
  EXPECT_EQ(state.MaxConex, 20);
  EXPECT_EQ(state.BanTicks, 3000);
  EXPECT_EQ(state.NPermitidos, 3);
  EXPECT_EQ(state.BlockPorts, 1);
  EXPECT_EQ(state.BanTickCount, 0);
  ASSERT_EQ(state.List5.Count(), 3);
  EXPECT_EQ(state.List5.Text(0), "80");
  EXPECT_EQ(state.List5.Text(1), "443");
  EXPECT_EQ(state.List5.Text(2), "");
  QApplication::processEvents();
  EXPECT_EQ(Find<QListView>("List5")->model()->rowCount(), 3);
}

TEST_F(LoadTest, BeforeTheFirstPassTheTotalIsBlankAndTheTallyEmpty) {
  TestWindow& w = Loaded();
  EXPECT_EQ(Find<QLabel>("Label1")->text(), QStringLiteral("Total Conexiones = "));
  EXPECT_EQ(w.State().List2.Count() + w.State().List3.Count() + w.State().List4.Count(), 0);
  EXPECT_FALSE(w.State().Processing);
  EXPECT_FALSE(w.State().ShowListening);
}

TEST_F(LoadTest, FirstShownTheBanListHasTheFocus) {
  TestWindow& w = Loaded();
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("List1"));
}

// The stop icon, the text, the title, one OK button; the window is never shown; and the
// clock, due every 10 ms meanwhile, handles no tick: it would scan with MaxConex 0.
TEST_F(LoadTest, MissingConfigShowsItsMessageAndStopsTheLoad) {
  window = std::make_unique<TestWindow>(folder.path(), 0);
  SeenMessage seen;
  int probedWhileShown = -1;
  std::size_t trayCallsBefore = 0;
  const auto watch = WhenModalAppears([&](QWidget* modal) {
    ASSERT_TRUE(ReadMessage(modal, seen));
    RunEventsFor(100);
    probedWhileShown = probe.asked;
    trayCallsBefore = tray.size();
    qobject_cast<QMessageBox*>(modal)->accept();
  });
  EXPECT_FALSE(window->FormLoad());
  EXPECT_EQ(seen.text, QStringLiteral("No se encontro el archivo de configuración"));
  EXPECT_EQ(seen.title, QStringLiteral("error!!!"));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QMessageBox::Ok);
  EXPECT_EQ(probedWhileShown, 0);
  EXPECT_EQ(trayCallsBefore, 2u);  // the icon and the greeting came first
  EXPECT_EQ(stack.fetches, 0);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->State().MaxConex, 0);
}

TEST_F(LoadTest, OnceLoadedTheClockTicks) {
  Loaded();
  EXPECT_TRUE(RunEventsUntil([&] { return probe.asked > 0 && stack.fetches > 0; }));
}

// Without the right to cut, the greeting says so with the warning icon, and one line goes to
// standard error; with it, neither.
TEST_F(LoadTest, WithoutTheRightToCutTheGreetingWarns) {
  testing::internal::CaptureStderr();
  Loaded(EPERM);
  const std::string warned = testing::internal::GetCapturedStderr();
  ASSERT_EQ(tray.size(), 2u);
  EXPECT_EQ(tray[1].info, "Velmora By Quenby[xD] Activado\nSin permiso para cortar conexiones");
  EXPECT_EQ(tray[1].title, "Seguridad Zelt-Quenby[xD]");
  EXPECT_EQ(tray[1].infoFlags, platform::NIIF_WARNING);
  EXPECT_NE(warned.find("Sin permiso para cortar conexiones"), std::string::npos) << warned;
  EXPECT_NE(warned.find("setcap cap_net_admin,cap_bpf,cap_perfmon+ep"), std::string::npos) << warned;
  EXPECT_EQ(warned.find("Sin permiso para cortar conexiones"),
            warned.rfind("Sin permiso para cortar conexiones"))
      << warned;

  window.reset();
  testing::internal::CaptureStderr();
  Loaded(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("Sin permiso"), std::string::npos);
}

}  // namespace
}  // namespace ui_test
