// The start's journal line: what is guarded, and for each part in use or why not.
#include "control/start_line.h"

#include <gtest/gtest.h>

namespace control {
namespace {

TEST(StartLine, SaysWhatItGuardsAndWithWhat) {
  StatusReport status;
  status.version = "1.0.0";
  status.folder = "/opt/velmora";
  status.maxConex = 20;
  status.ports = {"7777", "27015"};
  status.firewall = true;
  status.firewallDetail = "table inet velmora-abc";
  status.changeWatch = true;
  EXPECT_EQ(
      StartLine(status, "at /run/velmora/velmora-1.sock"),
      "velmora 1.0.0 guards /opt/velmora: MaxConex 20, ports 7777 27015 (others allowed), IpsIgnoradas "
      "none; firewall table inet velmora-abc; change watch in use; commands at /run/velmora/velmora-1.sock");

  status.blockPorts = 1;
  status.ignored = {"192.168.0.0/16"};
  status.firewall = false;
  status.firewallDetail = "Operation not permitted";
  status.changeWatch = false;
  status.changeWatchDetail = "Function not implemented";
  EXPECT_EQ(
      StartLine(status, "not reachable"),
      "velmora 1.0.0 guards /opt/velmora: MaxConex 20, ports 7777 27015 (others cut), IpsIgnoradas "
      "192.168.0.0/16; firewall not in use (Operation not permitted); change watch not in use (Function "
      "not implemented); commands not reachable");
}

}  // namespace
}  // namespace control
