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

// The firewall's table is made while the window loads, before the greeting, which says
// once why it could not be; Cortafuegos=0 leaves the firewall alone.
struct FirewallCase {
  const char* name;
  const char* key;  // the Cortafuegos line, or none
  int failure;      // what making the table answers
  bool made;
  const char* greeting;
};

class FirewallAtLoad : public WindowTest, public testing::WithParamInterface<FirewallCase> {};

TEST_P(FirewallAtLoad, IsMadeBeforeTheGreetingOrSaidToBeMissing) {
  const FirewallCase& c = GetParam();
  WriteConfig((std::string(kConfig) + c.key).c_str());
  firewall.failure = c.failure;
  window = std::make_unique<TestWindow>(folder.path(), 0);
  window->UseFirewall(&firewall);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(window->FormLoad());
  const std::string warned = testing::internal::GetCapturedStderr();
  EXPECT_EQ(firewall.creates, c.made || c.failure != 0 ? 1 : 0);
  ASSERT_EQ(tray.size(), 2u);
  EXPECT_EQ(tray[1].info, c.greeting);
  EXPECT_EQ(tray[1].infoFlags, c.failure == 0 ? platform::NIIF_INFO : platform::NIIF_WARNING);
  const std::string second = std::string(c.greeting).substr(std::string(c.greeting).find('\n') + 1);
  if (c.failure != 0) {
    EXPECT_NE(warned.find(second), std::string::npos) << warned;
    EXPECT_EQ(warned.find(second), warned.rfind(second)) << warned;
  } else {
    EXPECT_EQ(warned, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cortafuegos, FirewallAtLoad,
    testing::Values(
        FirewallCase{"OnWhenMissing", "", 0, true, "Velmora By Quenby[xD] Activado"},
        FirewallCase{"On", "Cortafuegos=1\r\n", 0, true, "Velmora By Quenby[xD] Activado"},
        FirewallCase{"Off", "Cortafuegos=0\r\n", 0, false, "Velmora By Quenby[xD] Activado"},
        FirewallCase{"NoRight", "", EPERM, false,
                     "Velmora By Quenby[xD] Activado\nSin permiso para usar el cortafuegos"},
        FirewallCase{"NoNfTables", "", EOPNOTSUPP, false,
                     "Velmora By Quenby[xD] Activado\nSin cortafuegos: los baneos solo cortan conexiones"}),
    [](const testing::TestParamInfo<FirewallCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ui_test
