#include "settings/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/files/profile_reader.h"
#include "settings/module1.h"
#include "support/temp_folder.h"
#include "support/unprivileged_child.h"

namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

struct LoadCase {
  const char* name;
  std::string file;
  settings::Settings expected;
};

void ExpectSame(const settings::Settings& got, const settings::Settings& want) {
  EXPECT_EQ(got.MaxConex, want.MaxConex);
  EXPECT_EQ(got.BanTicks, want.BanTicks);
  EXPECT_EQ(got.NPermitidos, want.NPermitidos);
  EXPECT_EQ(got.BlockPorts, want.BlockPorts);
  EXPECT_EQ(got.AllowedPorts, want.AllowedPorts);
  EXPECT_EQ(got.Firewall, want.Firewall);
  EXPECT_EQ(got.FirewallNotANumber, want.FirewallNotANumber);
}

std::string Configuracion(const std::string& lines) { return "[Configuracion]\n" + lines; }

const std::string kWorkedExample =
    "[Configuracion]\nMaxConex=20\nMinBan=5\nNPermitidos=3\nBloquearpuertos=1\n"
    "Puerto1=80\nPuerto2=443\n";

// A 300-character value whose first 254 characters are a different number than the whole.
const std::string kLongNumber = std::string(253, '0') + "7" + std::string(46, '9');
const std::string kLongPort = [] {
  std::string text;
  for (int i = 0; text.size() < 300; ++i) text += static_cast<char>('a' + i % 26);
  return text.substr(0, 300);
}();

class SettingsFile : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SettingsFile, LoadsTheseSettings) {
  TempFolder folder;
  folder.Write("Config.ini", GetParam().file);
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  ASSERT_EQ(loaded.outcome, settings::LoadOutcome::Loaded);
  ExpectSame(loaded.settings, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, SettingsFile,
    ::testing::Values(
        LoadCase{"WorkedExample", kWorkedExample, {20, 3000, 3, 1, {"80", "443", ""}}},
        LoadCase{"CrLfLines",
                 "[Configuracion]\r\nMaxConex=20\r\nMinBan=5\r\nNPermitidos=2\r\n"
                 "Bloquearpuertos=1\r\nPuerto1=80\r\nPuerto2=443\r\n",
                 {20, 3000, 2, 1, {"80", "443"}}},
        LoadCase{"OtherLetterCase",
                 "[CONFIGURACION]\nmaxconex=20\nMINBAN=1\nnPermitidos=1\nPUERTO1=80\n",
                 {20, 600, 1, 0, {"80"}}},
        LoadCase{"QuotesAndBlanks",
                 Configuracion("MaxConex = \"20\" \nMinBan='2'\nNPermitidos=3\n"
                               "Puerto1=\" 80 \"\nPuerto2=  443\t\nPuerto3=\"7777\n"),
                 {20, 1200, 3, 0, {"80", "443", "\"7777"}}},
        LoadCase{"Comments",
                 ";MaxConex=99\n[Configuracion]\n; MaxConex=98\nMaxConex=20\n  ;MinBan=9\n",
                 {20, 0, 0, 0, {}}},
        LoadCase{"FirstKeyWins", Configuracion("MaxConex=20\nMAXCONEX=30\nMaxConex=40\n"), {20, 0, 0, 0, {}}},
        LoadCase{"FirstSectionWins",
                 Configuracion("MaxConex=20\n[Otra]\nMinBan=1\n[configuracion]\nMinBan=5\n"),
                 {20, 0, 0, 0, {}}},
        LoadCase{"KeysOutsideTheSection",
                 "MaxConex=20\n[Otra]\nMinBan=5\n[Configuracion]\nNPermitidos=1\n",
                 {0, 0, 1, 0, {""}}},
        LoadCase{"NoSection", "[Otra]\nMaxConex=20\nMinBan=5\n", {0, 0, 0, 0, {}}},
        LoadCase{"EmptyFile", "", {0, 0, 0, 0, {}}},
        LoadCase{"MissingAndEmptyKeys",
                 Configuracion("MaxConex=\nNPermitidos=2\nPuerto2=\n"),
                 {0, 0, 2, 0, {"", ""}}},
        LoadCase{"LongValuesCutTo254",
                 Configuracion("MaxConex=" + kLongNumber + "\nNPermitidos=1\nPuerto1=" + kLongPort + "\n"),
                 {7, 0, 1, 0, {kLongPort.substr(0, 254)}}}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Numbers, SettingsFile,
    ::testing::Values(
        LoadCase{"Plain", Configuracion("MaxConex=12\nMinBan=1 2\n"), {12, 7200, 0, 0, {}}},
        LoadCase{"TrailingText", Configuracion("MaxConex=12abc\nMinBan=1,5\n"), {12, 600, 0, 0, {}}},
        LoadCase{
            "NotANumber", Configuracion("MaxConex=abc\nMinBan=\nBloquearpuertos=on\n"), {0, 0, 0, 0, {}}},
        LoadCase{"HalfDown", Configuracion("MaxConex=2.5\nNPermitidos=-2.5\n"), {2, 0, -2, 0, {}}},
        LoadCase{"HalfUp", Configuracion("MaxConex=3.5\nBloquearpuertos=0.5\n"), {4, 0, 0, 0, {}}},
        LoadCase{"BanTicksOfOneAndAHalf", Configuracion("MinBan=1.5\n"), {0, 900, 0, 0, {}}},
        LoadCase{"BanTicksOfAHalf", Configuracion("MinBan=0.5\n"), {0, 300, 0, 0, {}}},
        LoadCase{"BanTicksBelowOne", Configuracion("MinBan=0.0008\n"), {0, 0, 0, 0, {}}},
        // Rounded after the product: 2.5 gives 1500, not 2 x 600.
        LoadCase{"BanTicksRoundedAfterTheProduct", Configuracion("MinBan=2.5\n"), {0, 1500, 0, 0, {}}},
        LoadCase{"HexAndOctal",
                 Configuracion("MaxConex=&H14\nMinBan=&O12\nBloquearpuertos=&H1\n"),
                 {20, 6000, 0, 1, {}}},
        LoadCase{
            "Exponents", Configuracion("MaxConex=2D1\nMinBan=1d-1\nNPermitidos=1E0\n"), {20, 60, 1, 0, {""}}},
        LoadCase{"BlockingTwo", Configuracion("Bloquearpuertos=2\n"), {0, 0, 0, 2, {}}},
        LoadCase{"BlockingMinusOne", Configuracion("Bloquearpuertos=-1\n"), {0, 0, 0, -1, {}}}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Clamps, SettingsFile,
    ::testing::Values(
        LoadCase{"AboveInt32",
                 Configuracion("MaxConex=3000000000\nNPermitidos=-3E9\n"),
                 {kInt32Max, 0, kInt32Min, 0, {}}},
        LoadCase{"BeyondDouble",
                 Configuracion("MaxConex=1D400\nMinBan=-1E400\n"),
                 {kInt32Max, kInt32Min, 0, 0, {}}},
        LoadCase{"BanTicksAtTheEdge", Configuracion("MinBan=3579139\n"), {0, 2147483400, 0, 0, {}}},
        LoadCase{"BanTicksPastTheEdge", Configuracion("MinBan=3579140\n"), {0, kInt32Max, 0, 0, {}}},
        LoadCase{"BanTicksPastTheLowEdge", Configuracion("MinBan=-3579140\n"), {0, kInt32Min, 0, 0, {}}},
        LoadCase{"BlockingAboveInt16", Configuracion("Bloquearpuertos=65537\n"), {0, 0, 0, 32767, {}}},
        LoadCase{"BlockingBelowInt16", Configuracion("Bloquearpuertos=-40000\n"), {0, 0, 0, -32768, {}}}),
    [](const auto& p) { return std::string(p.param.name); });

// A file without the key, as every file before it, keeps the firewall on, and so does every
// value but a plain 0: a word is not read as the 0 that the lenient parse makes of it, and is
// handed on to be told at start.
INSTANTIATE_TEST_SUITE_P(
    Firewall, SettingsFile,
    ::testing::Values(
        LoadCase{"Missing", Configuracion("MaxConex=20\n"), {20, 0, 0, 0, {}, true}},
        LoadCase{"Empty", Configuracion("Cortafuegos=\n"), {0, 0, 0, 0, {}, true}},
        LoadCase{"One", Configuracion("Cortafuegos=1\n"), {0, 0, 0, 0, {}, true}},
        LoadCase{"Zero", Configuracion("cortafuegos = 0 \n"), {0, 0, 0, 0, {}, false}},
        LoadCase{"ZeroInQuotes", Configuracion("Cortafuegos=\"0\"\n"), {0, 0, 0, 0, {}, false}},
        LoadCase{"ZeroWrittenLonger", Configuracion("Cortafuegos=-00.0\n"), {0, 0, 0, 0, {}, false}},
        LoadCase{"BelowOneIsNotZero", Configuracion("Cortafuegos=0.4\n"), {0, 0, 0, 0, {}, true}},
        LoadCase{"Two", Configuracion("Cortafuegos=2\n"), {0, 0, 0, 0, {}, true}},
        LoadCase{"Yes", Configuracion("Cortafuegos=yes\n"), {0, 0, 0, 0, {}, true, "yes"}},
        LoadCase{"Off", Configuracion("Cortafuegos=off\n"), {0, 0, 0, 0, {}, true, "off"}},
        LoadCase{"No", Configuracion("Cortafuegos=no\n"), {0, 0, 0, 0, {}, true, "no"}},
        LoadCase{"HexZero", Configuracion("Cortafuegos=&H0\n"), {0, 0, 0, 0, {}, true, "&H0"}},
        LoadCase{"TrailingText", Configuracion("Cortafuegos=0 x\n"), {0, 0, 0, 0, {}, true, "0 x"}},
        LoadCase{"OnlyAPoint", Configuracion("Cortafuegos=.\n"), {0, 0, 0, 0, {}, true, "."}},
        LoadCase{"OutsideTheSection", "Cortafuegos=0\n[Configuracion]\n", {0, 0, 0, 0, {}, true}}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Ports, SettingsFile,
    ::testing::Values(
        LoadCase{"OnlyTheFirstPresent",
                 Configuracion("NPermitidos=3\nPuerto1=80\n"),
                 {0, 0, 3, 0, {"80", "", ""}}},
        LoadCase{"LeadingZeroNeverRead", Configuracion("NPermitidos=1\nPuerto01=80\n"), {0, 0, 1, 0, {""}}},
        LoadCase{"NoneBelowOne", Configuracion("NPermitidos=0\nPuerto1=80\n"), {0, 0, 0, 0, {}}},
        LoadCase{"NoneWhenNegative", Configuracion("NPermitidos=-5\nPuerto1=80\n"), {0, 0, -5, 0, {}}},
        LoadCase{"RoundedCount",
                 Configuracion("NPermitidos=1.5\nPuerto1=80\nPuerto2=81\n"),
                 {0, 0, 2, 0, {"80", "81"}}},
        LoadCase{"InIndexOrderNotFileOrder",
                 Configuracion("NPermitidos=10\nPuerto10=10\nPuerto9=9\nPuerto2=2\nPuerto1=1\n"
                               "Puerto3=3\nPuerto4=4\nPuerto5=5\nPuerto6=6\nPuerto7=7\nPuerto8=8\n"),
                 {0, 0, 10, 0, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}},
        LoadCase{"TextKeptAsWritten",
                 Configuracion("NPermitidos=3\nPuerto1=080\nPuerto2=80.0\nPuerto3=8 0\n"),
                 {0, 0, 3, 0, {"080", "80.0", "8 0"}}}),
    [](const auto& p) { return std::string(p.param.name); });

// IpsIgnoradas is handed on as the file gives it, trimmed like every value, and whole: a list
// of a few hundred entries is no longer than 254 characters cut it to.
struct IgnoredCase {
  const char* name;
  std::string file;
  std::string expected;
};

class SettingsIgnored : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(SettingsIgnored, HandsOnTheListWhole) {
  TempFolder folder;
  folder.Write("Config.ini", GetParam().file);
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  ASSERT_EQ(loaded.outcome, settings::LoadOutcome::Loaded);
  EXPECT_EQ(loaded.settings.IgnoredAddresses, GetParam().expected);
}

const std::string kLongList = [] {
  std::string list = "192.168.0.0/16";
  for (int i = 0; i < 400; ++i) list += ", 203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
  return list;
}();

INSTANTIATE_TEST_SUITE_P(
    IpsIgnoradas, SettingsIgnored,
    ::testing::Values(
        IgnoredCase{"Missing", Configuracion("MaxConex=20\n"), ""},
        IgnoredCase{"Empty", Configuracion("IpsIgnoradas=\n"), ""},
        IgnoredCase{"Trimmed", Configuracion("ipsignoradas =  203.0.113.5, 10.0.0.0/8 \t\n"),
                    "203.0.113.5, 10.0.0.0/8"},
        IgnoredCase{"Quoted", Configuracion("IpsIgnoradas=\" 203.0.113.5 \"\n"), " 203.0.113.5 "},
        IgnoredCase{"LongerThan254", Configuracion("IpsIgnoradas=" + kLongList + "\r\n"), kLongList},
        IgnoredCase{"OutsideTheSection", "IpsIgnoradas=10.0.0.1\n[Configuracion]\n", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// RecordarBaneos is on only at 1, as Bloquearpuertos is, so that no stored file keeps bans it
// never asked to keep; Metricas is handed on trimmed, for start-up to read as an address.
struct KeptCase {
  const char* name;
  std::string file;
  bool rememberBans;
  std::string metrics;
};

class SettingsKept : public ::testing::TestWithParam<KeptCase> {};

TEST_P(SettingsKept, ReadsRecordarBaneosAndMetricas) {
  TempFolder folder;
  folder.Write("Config.ini", GetParam().file);
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  ASSERT_EQ(loaded.outcome, settings::LoadOutcome::Loaded);
  EXPECT_EQ(loaded.settings.RememberBans, GetParam().rememberBans);
  EXPECT_EQ(loaded.settings.MetricsAddress, GetParam().metrics);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsKept,
    ::testing::Values(
        KeptCase{"Missing", Configuracion("MaxConex=20\n"), false, ""},
        KeptCase{"One", Configuracion("recordarbaneos = 1\r\n"), true, ""},
        KeptCase{"RoundsToOne", Configuracion("RecordarBaneos=0.6\n"), true, ""},
        KeptCase{"Zero", Configuracion("RecordarBaneos=0\n"), false, ""},
        KeptCase{"Two", Configuracion("RecordarBaneos=2\n"), false, ""},
        KeptCase{"Word", Configuracion("RecordarBaneos=si\n"), false, ""},
        KeptCase{"MetricasTrimmed", Configuracion("Metricas=  127.0.0.1:9464 \n"), false, "127.0.0.1:9464"},
        KeptCase{"MetricasEmpty", Configuracion("Metricas=\n"), false, ""},
        KeptCase{"OutsideTheSection", "RecordarBaneos=1\nMetricas=[::1]:1\n[Configuracion]\n", false, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The fleet's keys are handed on whole, for the fleet to check: a list of servers or a path
// may pass 254 characters, and a cut one would name another server or file.
TEST(SettingsFleet, HandsTheFleetKeysOnWhole) {
  std::string servers = "nats://fleet-1.example:4222";
  while (servers.size() < 300)
    servers += ", nats://fleet-" + std::to_string(servers.size()) + ".example:4222";
  const std::string credentials = "/srv/" + std::string(280, 'c') + "/fleet.creds";
  TempFolder folder;
  folder.Write("Config.ini", Configuracion("Flota=" + servers +
                                           "\r\nflotanombre = game-1 \nFlotaCredenciales=" + credentials +
                                           "\nFlotaCA=ca.pem\nFlotaMaxBaneos=100\n"
                                           "FlotaBaneosPorSegundo=\"50\"\n"));
  const settings::Settings loaded = settings::LoadSettings(folder.path()).settings;
  EXPECT_EQ(loaded.FleetServers, servers);
  EXPECT_EQ(loaded.FleetName, "game-1");
  EXPECT_EQ(loaded.FleetCredentials, credentials);
  EXPECT_EQ(loaded.FleetCa, "ca.pem");
  EXPECT_EQ(loaded.FleetMostBans, "100");
  EXPECT_EQ(loaded.FleetBansPerSecond, "50");

  folder.Write("Config.ini", Configuracion("MaxConex=20\n"));
  const settings::Settings without = settings::LoadSettings(folder.path()).settings;
  EXPECT_EQ(without.FleetServers, "");
  EXPECT_EQ(without.FleetName, "");
}

// IPv6 is off only for a plain 0, as Cortafuegos; PrefijoIPv6 is a number held to 48..128,
// and one held at a limit is told.
struct Ipv6Case {
  const char* name;
  std::string file;
  bool ipv6;
  std::int32_t prefix;
  bool clamped;
  std::int32_t written;
};

class SettingsIpv6 : public ::testing::TestWithParam<Ipv6Case> {};

TEST_P(SettingsIpv6, ReadsIPv6AndPrefijoIPv6) {
  TempFolder folder;
  folder.Write("Config.ini", GetParam().file);
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  ASSERT_EQ(loaded.outcome, settings::LoadOutcome::Loaded);
  EXPECT_EQ(loaded.settings.Ipv6, GetParam().ipv6);
  EXPECT_EQ(loaded.settings.Ipv6Prefix, GetParam().prefix);
  EXPECT_EQ(loaded.settings.Ipv6PrefixClamped, GetParam().clamped);
  if (GetParam().clamped) {
    EXPECT_EQ(loaded.settings.Ipv6PrefixWritten, GetParam().written);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsIpv6,
    ::testing::Values(Ipv6Case{"Missing", Configuracion("MaxConex=20\n"), true, 64, false, 0},
                      Ipv6Case{"Off", Configuracion("ipv6 = 0\r\n"), false, 64, false, 0},
                      Ipv6Case{"OffInQuotes", Configuracion("IPv6=\"0\"\n"), false, 64, false, 0},
                      Ipv6Case{"On", Configuracion("IPv6=1\n"), true, 64, false, 0},
                      Ipv6Case{"Empty", Configuracion("IPv6=\n"), true, 64, false, 0},
                      Ipv6Case{"WordKeepsItOn", Configuracion("IPv6=no\n"), true, 64, false, 0},
                      Ipv6Case{"Prefix48", Configuracion("PrefijoIPv6=48\n"), true, 48, false, 0},
                      Ipv6Case{"Prefix128", Configuracion("PrefijoIPv6=128\n"), true, 128, false, 0},
                      Ipv6Case{"PrefixRounded", Configuracion("PrefijoIPv6=56.5\n"), true, 56, false, 0},
                      Ipv6Case{"PrefixTooShort", Configuracion("PrefijoIPv6=32\n"), true, 48, true, 32},
                      Ipv6Case{"PrefixTooLong", Configuracion("PrefijoIPv6=129\n"), true, 128, true, 129},
                      Ipv6Case{"PrefixNotANumber", Configuracion("PrefijoIPv6=abc\n"), true, 48, true, 0},
                      Ipv6Case{"PrefixHuge", Configuracion("PrefijoIPv6=1e12\n"), true, 128, true, kInt32Max},
                      Ipv6Case{"OutsideTheSection", "IPv6=0\nPrefijoIPv6=48\n[Configuracion]\n", true, 64,
                               false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Beyond 32767 ports the window could not walk the list, so no more keys are read.
TEST(SettingsPorts, AtMost32767KeysAreRead) {
  TempFolder folder;
  folder.Write("Config.ini",
               Configuracion("NPermitidos=100000\nPuerto1=80\nPuerto32767=90\nPuerto32768=99\n"));
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  ASSERT_EQ(loaded.outcome, settings::LoadOutcome::Loaded);
  EXPECT_EQ(loaded.settings.NPermitidos, 100000);
  ASSERT_EQ(loaded.settings.AllowedPorts.size(), 32767u);
  EXPECT_EQ(loaded.settings.AllowedPorts.front(), "80");
  EXPECT_EQ(loaded.settings.AllowedPorts.back(), "90");
}

// The largest list the window can walk, every port five digits and each line ended by CR LF,
// still fits the reader's limit.
TEST(SettingsPorts, AllOf32767FiveDigitPortsLoad) {
  std::string file =
      "[Configuracion]\r\nMaxConex=20\r\nMinBan=5\r\nNPermitidos=32767\r\nBloquearpuertos=1\r\n";
  for (int i = 1; i <= 32767; ++i)
    file += "Puerto" + std::to_string(i) + "=" + std::to_string(65535 - i % 30000) + "\r\n";
  ASSERT_LT(file.size(), platform::kMostProfileBytes);
  TempFolder folder;
  folder.Write("Config.ini", file);
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  ASSERT_EQ(loaded.outcome, settings::LoadOutcome::Loaded);
  ASSERT_EQ(loaded.settings.AllowedPorts.size(), 32767u);
  EXPECT_EQ(loaded.settings.AllowedPorts.back(), "62768");
  EXPECT_EQ(loaded.settings.MaxConex, 20);
}

bool IsMissing(const std::string& folder) {
  return settings::LoadSettings(folder).outcome == settings::LoadOutcome::Missing;
}

TEST(SettingsMissing, NothingToLoad) {
  TempFolder folder;
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  EXPECT_EQ(loaded.outcome, settings::LoadOutcome::Missing) << "no file";
  EXPECT_EQ(loaded.path, folder.File("Config.ini"));
  EXPECT_TRUE(IsMissing(folder.File("no-such-folder")));
}

TEST(SettingsMissing, NotAPlainFile) {
  TempFolder hiddenOnly;
  hiddenOnly.Write(".Config.ini", kWorkedExample);
  EXPECT_TRUE(IsMissing(hiddenOnly.path())) << "hidden";

  TempFolder folderNamed;
  std::filesystem::create_directory(folderNamed.File("Config.ini"));
  EXPECT_TRUE(IsMissing(folderNamed.path())) << "a folder";

  // Linux names are case-sensitive: another spelling is another file.
  TempFolder lowerCase;
  lowerCase.Write("config.ini", kWorkedExample);
  EXPECT_TRUE(IsMissing(lowerCase.path())) << "config.ini";

  TempFolder dangling;
  std::filesystem::create_symlink(dangling.File("elsewhere.ini"), dangling.File("Config.ini"));
  EXPECT_TRUE(IsMissing(dangling.path())) << "dangling link";
}

TEST(SettingsFound, ThroughALink) {
  TempFolder folder;
  const std::string target = folder.Write("shared.ini", kWorkedExample);
  std::filesystem::create_symlink(target, folder.File("Config.ini"));
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  ASSERT_EQ(loaded.outcome, settings::LoadOutcome::Loaded);
  EXPECT_EQ(loaded.settings.MaxConex, 20);
}

// A file that is there but cannot be read is refused with its reason, not read as empty:
// MaxConex 0 would ban every address at its second connection.
TEST(SettingsUnreadable, RefusedWithTheReason) {
  TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.Write("Config.ini", kWorkedExample).c_str(), 0), 0);
  EXPECT_EQ(InUnprivilegedChild([&] {
              const settings::LoadResult loaded = settings::LoadSettings(folder.path());
              return loaded.outcome == settings::LoadOutcome::Unreadable ? loaded.error : 0;
            }),
            EACCES);
  // Nor is one behind a folder the process may not enter taken for a missing file.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
  EXPECT_EQ(InUnprivilegedChild([&] {
              const settings::LoadResult loaded = settings::LoadSettings(folder.path());
              return loaded.outcome == settings::LoadOutcome::Unreadable ? loaded.error : 0;
            }),
            EACCES);

  // Reading a process's memory from address 0 fails as an I/O error.
  TempFolder failing;
  std::filesystem::create_symlink("/proc/self/mem", failing.File("Config.ini"));
  const settings::LoadResult loaded = settings::LoadSettings(failing.path());
  EXPECT_EQ(loaded.outcome, settings::LoadOutcome::Unreadable);
  EXPECT_EQ(loaded.error, EIO);
  EXPECT_EQ(loaded.settings.MaxConex, 0);
}

TEST(SettingsTooLarge, RefusedUnread) {
  TempFolder folder;
  std::string file = kWorkedExample;
  file.resize(platform::kMostProfileBytes + 1, '\n');
  folder.Write("Config.ini", file);
  EXPECT_EQ(settings::LoadSettings(folder.path()).outcome, settings::LoadOutcome::TooLarge);

  std::filesystem::resize_file(folder.File("Config.ini"), std::uintmax_t{8} << 30);
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  EXPECT_EQ(loaded.outcome, settings::LoadOutcome::TooLarge);
  EXPECT_EQ(loaded.settings.MaxConex, 0);
}

struct GivenCase {
  const char* name;
  std::string file;
  bool given;
};

class MaxConexGiven : public ::testing::TestWithParam<GivenCase> {};

// Start-up warns of a maximum below 2, and says when the key itself was missing.
TEST_P(MaxConexGiven, TellsWhetherTheFileNamesTheKey) {
  TempFolder folder;
  folder.Write("Config.ini", GetParam().file);
  const settings::LoadResult loaded = settings::LoadSettings(folder.path());
  ASSERT_EQ(loaded.outcome, settings::LoadOutcome::Loaded);
  EXPECT_EQ(loaded.settings.MaxConexGiven, GetParam().given);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MaxConexGiven,
    ::testing::Values(GivenCase{"Given", kWorkedExample, true},
                      GivenCase{"GivenEmpty", Configuracion("MaxConex=\n"), true},
                      GivenCase{"GivenNotANumber", Configuracion("MaxConex=abc\n"), true},
                      GivenCase{"SectionMisspelt", "[Configuraicon]\nMaxConex=20\n", false},
                      GivenCase{"KeyMisspelt", Configuracion("MaxConexx=20\n"), false},
                      GivenCase{"NulBytes", std::string("[Configuracion]\nMax\0Conex=20\n", 29), false},
                      GivenCase{"EmptyFile", "", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReadIni, CutsAt254AndGivesEmptyWhenMissing) {
  TempFolder folder;
  const std::string path = folder.Write("x.ini", "[Configuracion]\nLong=" + kLongPort + "\nShort= 5 \n");
  EXPECT_EQ(Module1::ReadIni(path, "Configuracion", "Long"), kLongPort.substr(0, 254));
  EXPECT_EQ(Module1::ReadIni(path, "configuracion", "short"), "5");
  EXPECT_EQ(Module1::ReadIni(path, "Configuracion", "None"), "");
  EXPECT_EQ(Module1::ReadIni(path, "Otra", "Short"), "");
  EXPECT_EQ(Module1::ReadIni(folder.File("none.ini"), "Configuracion", "Short"), "");
}

}  // namespace
