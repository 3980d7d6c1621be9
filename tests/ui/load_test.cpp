// The load handler: tray icon and greeting, then the settings; the missing-file stop; the
// clock that waits for the settings.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "qt_driving.h"
#include "ui/refusal.h"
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
  // The balloon says what is missing and where the README tells how; stderr gives the recipe.
  EXPECT_EQ(tray[1].info,
            "Velmora By Quenby[xD] Activado\nSin permiso para cortar conexiones: falta CAP_NET_ADMIN (vea "
            "Privileges en el README)");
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

// A Config.ini that is there but cannot be used is refused like a missing one, each with a
// message of its own.
struct UnusableConfig {
  const char* name;
  std::function<void(const QString& path)> make;
  QString text;
};

void PrintTo(const UnusableConfig& c, std::ostream* out) { *out << c.name; }

const UnusableConfig kUnusableConfigs[] = {
    {"Missing", [](const QString&) {}, QStringLiteral("No se encontro el archivo de configuración")},
    // Reading a process's memory from address 0 fails as an I/O error.
    {"Unreadable", [](const QString& path) { QFile::link(QStringLiteral("/proc/self/mem"), path); },
     QStringLiteral("No se pudo leer el archivo de configuración: ") +
         QString::fromLocal8Bit(std::strerror(EIO))},
    {"TooLarge",
     [](const QString& path) {
       QFile file(path);
       file.open(QIODevice::WriteOnly);
       file.write(kConfig);
       file.resize(qint64{8} << 30);  // sparse: eight gibibytes of holes
     },
     QStringLiteral("El archivo de configuración pasa de 1 MiB")},
};

class UnusableConfigTest : public WindowTest, public testing::WithParamInterface<UnusableConfig> {
 protected:
  QString ConfigPath() const { return folder.filePath(QStringLiteral("Config.ini")); }
};

TEST_P(UnusableConfigTest, OnADesktopItsMessageBoxStopsTheLoad) {
  GetParam().make(ConfigPath());
  window = std::make_unique<TestWindow>(folder.path(), 0);
  SeenMessage seen;
  const auto watch = WhenModalAppears([&](QWidget* modal) {
    ASSERT_TRUE(ReadMessage(modal, seen));
    qobject_cast<QMessageBox*>(modal)->accept();
  });
  EXPECT_FALSE(window->FormLoad());
  EXPECT_EQ(seen.text, GetParam().text);
  EXPECT_EQ(seen.title, QStringLiteral("error!!!"));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QMessageBox::Ok);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->State().MaxConex, 0);
}

// Headless nobody sees a box or closes it: the text and the file go to standard error, and
// the load ends at once.
TEST_P(UnusableConfigTest, HeadlessItsTextGoesToStandardError) {
  GetParam().make(ConfigPath());
  window = std::make_unique<TestWindow>(folder.path(), 0, ui::RefusalOutput::StandardError);
  bool boxShown = false;
  const auto watch = WhenModalAppears([&](QWidget* modal) {
    boxShown = true;
    modal->close();
  });
  testing::internal::CaptureStderr();
  EXPECT_FALSE(window->FormLoad());
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(boxShown);
  EXPECT_EQ(told, "velmora: " + GetParam().text.toStdString() + " (" + ConfigPath().toStdString() + ")\n");
  EXPECT_EQ(window->State().MaxConex, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableConfigTest, testing::ValuesIn(kUnusableConfigs),
                         [](const auto& p) { return std::string(p.param.name); });

// The greeting's warnings: one line each under the greeting, with the warning icon, and each
// once on standard error.
struct GreetingCase {
  const char* name;
  const char* config;
  int cutPermission;
  std::vector<QString> warnings;
};

void PrintTo(const GreetingCase& c, std::ostream* out) { *out << c.name; }

const QString kEveryoneBanned = QStringLiteral("toda Ip con 2 conexiones a un puerto sera baneada");

const std::string kManyBadEntries = [] {
  std::string config = "[Configuracion]\nMaxConex=20\nIpsIgnoradas=";
  for (int i = 0; i < 100000; ++i) config += "bad" + std::to_string(i) + ",";
  return config + "\n";
}();
const std::string kLongBadEntry =
    "[Configuracion]\nMaxConex=20\nIpsIgnoradas=" + std::string(5000, 'x') + "\n";

const QString kNoRightToCut =
    QStringLiteral("Sin permiso para cortar conexiones: falta CAP_NET_ADMIN (vea Privileges en el README)");

const GreetingCase kGreetings[] = {
    {"NoneToTell", "[Configuracion]\nMaxConex=2\n", 0, {}},
    {"NoRightToCut", "[Configuracion]\nMaxConex=20\n", EPERM, {kNoRightToCut}},
    // No right mends a kernel without socket destroy: the balloon does not send the user to one.
    {"NoCutsInTheKernel",
     "[Configuracion]\nMaxConex=20\n",
     EOPNOTSUPP,
     {QStringLiteral("No se pueden cortar conexiones")}},
    {"SectionMisspelt",
     "[Configuraicon]\nMaxConex=20\n",
     0,
     {QStringLiteral("Falta MaxConex en [Configuracion]: ") + kEveryoneBanned}},
    {"NotANumber",
     "[Configuracion]\nMaxConex=abc\n",
     0,
     {QStringLiteral("MaxConex = 0: ") + kEveryoneBanned}},
    {"One", "[Configuracion]\nMaxConex=1\n", 0, {QStringLiteral("MaxConex = 1: ") + kEveryoneBanned}},
    {"Negative", "[Configuracion]\nMaxConex=-3\n", 0, {QStringLiteral("MaxConex = -3: ") + kEveryoneBanned}},
    {"BothInOrder",
     "",
     EPERM,
     {kNoRightToCut, QStringLiteral("Falta MaxConex en [Configuracion]: ") + kEveryoneBanned}},
    {"Ipv6PrefixTooShort",
     "[Configuracion]\nMaxConex=20\nPrefijoIPv6=32\n",
     0,
     {QStringLiteral("PrefijoIPv6 = 32 fuera de 48 a 128: se cuenta por /48")}},
    {"Ipv6PrefixNotANumber",
     "[Configuracion]\nMaxConex=20\nPrefijoIPv6=x\n",
     0,
     {QStringLiteral("PrefijoIPv6 = 0 fuera de 48 a 128: se cuenta por /48")}},
    {"Ipv6PrefixInRange", "[Configuracion]\nMaxConex=20\nPrefijoIPv6=56\nIPv6=0\n", 0, {}},
    {"IgnoreListAsIntended",
     "[Configuracion]\nMaxConex=20\nIpsIgnoradas=203.0.113.5, 192.168.0.0/16\n",
     0,
     {}},
    {"IgnoreListEntriesLeftOut",
     "[Configuracion]\nMaxConex=20\nIpsIgnoradas= bogus ,10.0.0.0/8, 192.168.1.5/16,10.0.0.0/33\n",
     0,
     {QStringLiteral("IpsIgnoradas: \"bogus\" no es una Ip ni un rango"),
      QStringLiteral("IpsIgnoradas: \"192.168.1.5/16\" no es un rango"),
      QStringLiteral("IpsIgnoradas: \"10.0.0.0/33\" no es una Ip ni un rango")}},
    // A list of a hundred thousand bad entries is told by its first few and a count, an entry
    // of thousands of characters by its first 64.
    {"IgnoreListFloodToldByItsFirstFew",
     kManyBadEntries.c_str(),
     0,
     {QStringLiteral("IpsIgnoradas: \"bad0\" no es una Ip ni un rango"),
      QStringLiteral("IpsIgnoradas: \"bad1\" no es una Ip ni un rango"),
      QStringLiteral("IpsIgnoradas: \"bad2\" no es una Ip ni un rango"),
      QStringLiteral("IpsIgnoradas: \"bad3\" no es una Ip ni un rango"),
      QStringLiteral("IpsIgnoradas: \"bad4\" no es una Ip ni un rango"),
      QStringLiteral("IpsIgnoradas: 99995 entradas mas quedan fuera")}},
    {"IgnoreListLongEntryCut",
     kLongBadEntry.c_str(),
     0,
     {QStringLiteral("IpsIgnoradas: \"%1...\" no es una Ip ni un rango").arg(QString(64, QLatin1Char('x')))}},
    {"IgnoreListOfEverything",
     "[Configuracion]\nMaxConex=20\nIpsIgnoradas=0.0.0.0/0\n",
     0,
     {QStringLiteral("IpsIgnoradas abarca todas las Ips: no se vigila ninguna")}},
};

class GreetingTest : public WindowTest, public testing::WithParamInterface<GreetingCase> {};

TEST_P(GreetingTest, EachWarningIsALineOfTheBalloonAndOnceOnStandardError) {
  const GreetingCase& c = GetParam();
  WriteConfig(c.config);
  window = std::make_unique<TestWindow>(folder.path(), c.cutPermission);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(window->FormLoad());
  const QString told = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());

  QString balloon = QStringLiteral("Velmora By Quenby[xD] Activado");
  for (const QString& warning : c.warnings) balloon += QLatin1Char('\n') + warning;
  ASSERT_EQ(tray.size(), 2u);
  // The balloon's text is cut to what the icon's record holds.
  EXPECT_EQ(QString::fromStdString(tray[1].info), balloon.left(sizeof(platform::NOTIFYICONDATAA::szInfo)));
  EXPECT_EQ(tray[1].infoFlags, c.warnings.empty() ? platform::NIIF_INFO : platform::NIIF_WARNING);

  const QStringList lines = told.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(c.warnings.size())) << told.toStdString();
  for (std::size_t i = 0; i < c.warnings.size(); ++i) {
    EXPECT_TRUE(lines[static_cast<qsizetype>(i)].startsWith(QStringLiteral("velmora: ") + c.warnings[i]))
        << told.toStdString();
  }
  if (!c.warnings.empty() && c.warnings.back().contains(kEveryoneBanned)) {
    EXPECT_TRUE(lines.back().contains(folder.filePath(QStringLiteral("Config.ini")))) << told.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, GreetingTest, testing::ValuesIn(kGreetings),
                         [](const auto& p) { return std::string(p.param.name); });

// What is left of IpsIgnoradas once its bad entries are out reaches the guard; stderr says
// how a range with host bits would be written.
TEST_F(LoadTest, TheIgnoreListsGoodEntriesReachTheGuard) {
  WriteConfig("[Configuracion]\nMaxConex=20\nIpsIgnoradas=bogus, 10.0.0.0/8, 192.168.1.5/16, 203.0.113.5\n");
  window = std::make_unique<TestWindow>(folder.path(), 0);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(window->FormLoad());
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("192.168.0.0/16"), std::string::npos) << told;
  const guard::AddressRanges& ignored = window->State().Ignored;
  EXPECT_EQ(ignored.Ranges(),
            (std::vector<guard::AddressRanges::Range>{{0x0A000000, 0x0AFFFFFF}, {0xCB007105, 0xCB007105}}));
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
  const bool warns = std::string(c.greeting).find('\n') != std::string::npos;
  EXPECT_EQ(tray[1].infoFlags, warns ? platform::NIIF_WARNING : platform::NIIF_INFO);
  const std::string second = std::string(c.greeting).substr(std::string(c.greeting).find('\n') + 1);
  if (warns) {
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
        FirewallCase{"OnForAWord", "Cortafuegos=off\r\n", 0, true,
                     "Velmora By Quenby[xD] Activado\nCortafuegos = \"off\" no es un numero: el cortafuegos "
                     "sigue activo"},
        FirewallCase{
            "NoRight", "", EPERM, false,
            "Velmora By Quenby[xD] Activado\nSin permiso para usar el cortafuegos: falta CAP_NET_ADMIN "
            "(vea Privileges en el README)"},
        FirewallCase{"NoNfTables", "", EOPNOTSUPP, false,
                     "Velmora By Quenby[xD] Activado\nSin cortafuegos: los baneos solo cortan conexiones"},
        FirewallCase{"TableTaken", "", EBUSY, false,
                     "Velmora By Quenby[xD] Activado\nSin cortafuegos: otro proceso tiene la tabla de esta "
                     "instalacion"}),
    [](const testing::TestParamInfo<FirewallCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ui_test
