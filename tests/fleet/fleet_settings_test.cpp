#include "fleet/fleet_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace fleet {
namespace {

constexpr const char* kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

struct ServersCase {
  const char* flota;
  std::vector<std::string> servers;  // empty with a fault
  const char* fault;                 // a piece of the one fault; null: none
};

// What Flota takes: servers of one kind, checked one by one, each fault with what to fix.
TEST(FleetSettingsCheck, TakesServerListsOfOneKind) {
  const ServersCase cases[] = {
      {"nats://10.0.0.1:4222", {"nats://10.0.0.1:4222"}, nullptr},
      {" nats://a.example:4222 , nats://b.example ,, nats://[2001:db8::1]:4223 ",
       {"nats://a.example:4222", "nats://b.example", "nats://[2001:db8::1]:4223"},
       nullptr},
      {"nats://u:secret@10.0.0.1:4222", {}, "FlotaCredenciales"},
      {"http://10.0.0.1:4222", {}, "no es un servidor"},
      {"10.0.0.1:4222", {}, "no es un servidor"},
      {"nats://10.0.0.1:0", {}, "no es un servidor"},
      {"nats://10.0.0.1:65536", {}, "no es un servidor"},
      {"nats://10.0.0.1:4222/path", {}, "no es un servidor"},
      {"nats://", {}, "no es un servidor"},
      {"nats://-x:4222", {}, "no es un servidor"},
      {"nats://[10.0.0.1]:4222", {}, "no es un servidor"},
      {"nats://a b:4222", {}, "no es un servidor"},
      {"nats://10.0.0.1:4222,tls://10.0.0.2:4222", {}, "mezcla"},
      {" , ", {}, "ningún servidor"},
  };
  const TempFolder folder;
  for (const ServersCase& c : cases) {
    SCOPED_TRACE(c.flota);
    const FleetSettingsCheck check = CheckFleetSettings({.servers = c.flota}, "game-1", folder.path());
    if (c.fault == nullptr) {
      EXPECT_TRUE(check.faults.empty()) << check.faults.front();
      ASSERT_TRUE(check.settings.has_value());
      EXPECT_EQ(check.settings->servers, c.servers);
      EXPECT_FALSE(check.settings->tls);
      EXPECT_EQ(check.settings->name, "game-1");
    } else {
      EXPECT_FALSE(check.settings.has_value());
      ASSERT_EQ(check.faults.size(), 1U);
      EXPECT_NE(check.faults.front().find(c.fault), std::string::npos) << check.faults.front();
    }
  }
}

// No Flota, no fleet and nothing said: every file written before the keys keeps working.
TEST(FleetSettingsCheck, WithoutServersThereIsNoFleet) {
  const TempFolder folder;
  const FleetSettingsCheck check =
      CheckFleetSettings({.name = "x y", .credentials = "missing"}, "h", folder.path());
  EXPECT_FALSE(check.settings.has_value());
  EXPECT_TRUE(check.faults.empty());
}

struct FileCase {
  const char* name;
  FleetKeys keys;
  const char* fault;  // null: taken
};

// The name, the credentials file (never readable by others), the CA file and the caps.
TEST(FleetSettingsCheck, ChecksTheNameTheFilesAndTheCaps) {
  const TempFolder folder;
  const std::string userFile = folder.Write("fleet.pass", "velmora:s3cret\n");
  ::chmod(userFile.c_str(), 0640);
  const std::string openFile = folder.Write("open.pass", "velmora:s3cret\n");
  ::chmod(openFile.c_str(), 0644);
  const std::string creds =
      folder.Write("fleet.creds", "-----BEGIN NATS USER JWT-----\neyJ0\n------END NATS USER JWT------\n");
  ::chmod(creds.c_str(), 0600);
  const std::string junk = folder.Write("junk.pass", "no colon here\n");
  ::chmod(junk.c_str(), 0600);
  const std::string twoLines = folder.Write("two.pass", "a:b\nc:d\n");
  ::chmod(twoLines.c_str(), 0600);
  const std::string ca = folder.Write("ca.pem", kPem);
  const std::string notPem = folder.Write("ca.txt", "not a certificate");
  const std::string nats = "nats://10.0.0.1:4222";
  const std::string tls = "tls://10.0.0.1:4222";
  const FileCase cases[] = {
      {"the name given", {.servers = nats, .name = " game-2 "}, nullptr},
      {"a name with a blank", {.servers = nats, .name = "game 2"}, "FlotaNombre"},
      {"a name too long", {.servers = nats, .name = std::string(65, 'n')}, "FlotaNombre"},
      {"user and password, relative to the folder", {.servers = nats, .credentials = "fleet.pass"}, nullptr},
      {"a NATS credentials file", {.servers = nats, .credentials = creds}, nullptr},
      {"credentials others can read", {.servers = nats, .credentials = openFile}, "chmod o-rwx"},
      {"credentials missing", {.servers = nats, .credentials = "none.pass"}, "no se pudo abrir"},
      {"credentials a folder", {.servers = nats, .credentials = folder.path()}, "no es un archivo normal"},
      {"credentials of no known shape", {.servers = nats, .credentials = junk}, "usuario:contraseña"},
      {"credentials of two lines", {.servers = nats, .credentials = twoLines}, "usuario:contraseña"},
      {"tls with its CA", {.servers = tls, .ca = "ca.pem"}, nullptr},
      {"a CA without tls", {.servers = nats, .ca = ca}, "tls://"},
      {"a CA that is missing", {.servers = tls, .ca = "none.pem"}, "FlotaCA"},
      {"a CA with no certificate", {.servers = tls, .ca = notPem}, "PEM"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FleetSettingsCheck check = CheckFleetSettings(c.keys, "game-1", folder.path());
    if (c.fault == nullptr) {
      EXPECT_TRUE(check.faults.empty()) << check.faults.front();
      EXPECT_TRUE(check.settings.has_value());
    } else {
      EXPECT_FALSE(check.settings.has_value());
      ASSERT_EQ(check.faults.size(), 1U);
      EXPECT_NE(check.faults.front().find(c.fault), std::string::npos) << check.faults.front();
    }
  }

  const FleetSettings user =
      *CheckFleetSettings({.servers = nats, .credentials = userFile}, "h", folder.path()).settings;
  EXPECT_FALSE(user.credentialsAreNatsFile);
  EXPECT_EQ(user.user, "velmora");
  EXPECT_EQ(user.password, "s3cret");
  EXPECT_TRUE(CheckFleetSettings({.servers = nats, .credentials = creds}, "h", folder.path())
                  .settings->credentialsAreNatsFile);
  const FleetSettings secure =
      *CheckFleetSettings({.servers = tls, .ca = "ca.pem"}, "h", folder.path()).settings;
  EXPECT_TRUE(secure.tls);
  EXPECT_EQ(secure.caPath, ca);
  EXPECT_EQ(
      *CheckFleetSettings({.servers = nats, .name = " game-2 "}, "h", folder.path()).settings->name.c_str(),
      'g');

  struct Caps {
    const char* mostHeld;
    const char* perSecond;
    std::int64_t heldWanted;
    std::int64_t rateWanted;
  };
  const Caps caps[] = {
      {"", "", kDefaultMostHeld, kDefaultPerSecond},
      {"100", "5", 100, 5},
      {"0", "-3", 1, 1},
      {"99999999", "99999999", kMostHeldLimit, kPerSecondLimit},
      {"12abc", "abc", 12, 1},
  };
  for (const Caps& c : caps) {
    SCOPED_TRACE(c.mostHeld);
    const FleetSettings got =
        *CheckFleetSettings({.servers = nats, .mostHeld = c.mostHeld, .perSecond = c.perSecond}, "h",
                            folder.path())
             .settings;
    EXPECT_EQ(got.mostHeld, c.heldWanted);
    EXPECT_EQ(got.perSecond, c.rateWanted);
  }
}

}  // namespace
}  // namespace fleet
