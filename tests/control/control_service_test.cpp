// The guard's answers to control requests, over a fake target that records what it was
// asked: each command reaches its operation, refusals come back with their reason, and
// what the command shows is in the reply.
#include "control/control_service.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace control {
namespace {

using Json = nlohmann::json;

class FakeTarget : public ControlTarget {
 public:
  StatusReport Status() override {
    calls.emplace_back("status");
    return status;
  }
  std::vector<BanReport> Bans() override {
    calls.emplace_back("bans");
    return bans;
  }
  Outcome Ban(const std::string& text) override { return Called("ban " + text); }
  Outcome Unban(const std::string& text) override { return Called("unban " + text); }
  Outcome UnbanEverywhere(const std::string& text) override { return Called("unban everywhere " + text); }
  Outcome Pause() override { return Called("pause"); }
  Outcome Resume() override { return Called("resume"); }
  Outcome Reload() override { return Called("reload"); }
  std::vector<TallyReport> Connections() override {
    calls.emplace_back("connections");
    return tally;
  }
  std::string Metrics() override {
    calls.emplace_back("metrics");
    return metrics;
  }

  std::vector<std::string> calls;
  std::string refusal;
  std::vector<std::string> notes;
  StatusReport status;
  std::vector<BanReport> bans;
  std::vector<TallyReport> tally;
  std::string metrics;

 private:
  Outcome Called(const std::string& call) {
    calls.push_back(call);
    return {refusal, notes};
  }
};

Json Reply(ControlService& service, const std::string& line) {
  const Json reply = Json::parse(service.Answer(line));
  EXPECT_TRUE(reply.is_object());
  return reply;
}

TEST(ControlService, EachOperationReachesTheTargetAndItsRefusalComesBack) {
  struct Case {
    std::string line;
    std::string call;
  };
  const std::vector<Case> cases = {
      {R"({"command":"ban","address":"203.0.113.9"})", "ban 203.0.113.9"},
      {R"({"command":"ban","address":"2001:db8::7"})", "ban 2001:db8::7"},
      {R"({"command":"unban","address":"anything listed"})", "unban anything listed"},
      {R"({"command":"unban","address":"203.0.113.9","fleet":true})", "unban everywhere 203.0.113.9"},
      {R"({"command":"unban","address":"203.0.113.9","fleet":false})", "unban 203.0.113.9"},
      {R"({"command":"pause"})", "pause"},
      {R"({"command":"resume"})", "resume"},
      {R"({"command":"reload"})", "reload"},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    ControlService service(target);
    EXPECT_EQ(Reply(service, c.line), Json({{"ok", true}})) << c.line;
    target.refusal = "Esa Ip esta en IpsIgnoradas: no se puede banear";
    EXPECT_EQ(Reply(service, c.line), Json({{"ok", false}, {"refusal", target.refusal}})) << c.line;
    EXPECT_EQ(target.calls, std::vector<std::string>({c.call, c.call}));
  }
}

TEST(ControlService, WhatADoneOperationNotesComesWithIt) {
  FakeTarget target;
  target.notes = {"MaxConex = 1: toda Ip con 2 conexiones a un puerto sera baneada"};
  ControlService service(target);
  EXPECT_EQ(Reply(service, R"({"command":"reload"})"), Json({{"ok", true}, {"notes", target.notes}}));
}

TEST(ControlService, BansOnlyAnAddressOrAnIpv6Prefix) {
  for (const char* text :
       {"", "not an address", "203.0.113.256", "203.0.113.0/24", " 203.0.113.9", "2001:db8::/129"}) {
    FakeTarget target;
    ControlService service(target);
    const Json reply = Reply(service, Json({{"command", "ban"}, {"address", text}}).dump());
    EXPECT_EQ(reply, Json({{"ok", false}, {"refusal", "\"" + std::string(text) + "\" is not an address"}}))
        << text;
    EXPECT_TRUE(target.calls.empty()) << text;
  }
  // An IPv6 attacker is banned as its prefix: one may be banned by hand too.
  FakeTarget target;
  ControlService service(target);
  EXPECT_EQ(Reply(service, Json({{"command", "ban"}, {"address", "2001:db8:1:2::/64"}}).dump()),
            Json({{"ok", true}}));
  EXPECT_EQ(target.calls.size(), 1u);
}

TEST(ControlService, ShowsWhatTheGuardKnows) {
  FakeTarget target;
  target.status.version = "1.0.0";
  target.status.folder = "/opt/velmora";
  target.status.paused = true;
  target.status.since = 1766685909;
  target.status.maxConex = 20;
  target.status.banTicks = 6000;
  target.status.ports = {"7777", "27015"};
  target.status.ignored = {"192.168.0.0/16"};
  target.status.rows = 42;
  target.status.bans = 2;
  target.status.firewall = true;
  target.status.firewallDetail = "table inet velmora-1a2b";
  target.status.firewallSince = 1766685905;
  target.status.changeWatchDetail = "Operation not permitted";
  target.bans = {{"203.0.113.9", BanHow::Automatic, 1766685900, 4200},
                 {"garbage", BanHow::Unknown, std::nullopt, std::nullopt}};
  target.tally = {{"203.0.113.9", "7777", 19}, {"198.51.100.1", "7777", 3}, {"198.51.100.2", "27015", 1}};
  target.metrics = "# HELP velmora_paused 1 while paused.\n# TYPE velmora_paused gauge\nvelmora_paused 1\n";
  ControlService service(target);

  const Json status = Reply(service, R"({"command":"status"})");
  EXPECT_EQ(status["status"]["state"], "paused");
  EXPECT_EQ(status["status"]["settings"]["MaxConex"], 20);
  EXPECT_EQ(status["status"]["settings"]["ports"], Json({"7777", "27015"}));
  EXPECT_EQ(status["status"]["firewall"],
            Json({{"in_use", true}, {"detail", "table inet velmora-1a2b"}, {"since", 1766685905}}));
  EXPECT_EQ(status["status"]["change_watch"],
            Json({{"in_use", false}, {"detail", "Operation not permitted"}}));
  EXPECT_EQ(status["status"]["fleet"], nullptr);
  target.status.fleet = control::FleetReport{false, "", "sin conexión", 4, 2, 1, 5};
  EXPECT_EQ(Reply(service, R"({"command":"status"})")["status"]["fleet"], Json({{"connected", false},
                                                                                {"server", ""},
                                                                                {"fault", "sin conexión"},
                                                                                {"held", 4},
                                                                                {"malformed", 2},
                                                                                {"dropped", 1},
                                                                                {"unpublished", 5}}));

  const Json bans = Reply(service, R"({"command":"bans"})");
  EXPECT_EQ(bans["paused"], true);
  EXPECT_EQ(bans["bans"],
            Json::parse(R"([{"entry":"203.0.113.9","how":"automatic","since":1766685900,"left_ms":4200},
                                          {"entry":"garbage","how":"unknown","since":null,"left_ms":null}])"));

  EXPECT_EQ(Reply(service, R"({"command":"connections"})")["connections"].size(), 3U);
  EXPECT_EQ(Reply(service, R"({"command":"connections","top":2})")["connections"],
            Json::parse(R"([{"address":"203.0.113.9","port":"7777","count":19},
                            {"address":"198.51.100.1","port":"7777","count":3}])"));
  // The text whole, line ends and all, for the command to print as it is.
  EXPECT_EQ(Reply(service, R"({"command":"metrics"})"), Json({{"ok", true}, {"metrics", target.metrics}}));
}

TEST(ControlService, SaysWhatItDidNotUnderstand) {
  FakeTarget target;
  ControlService service(target);
  EXPECT_EQ(Reply(service, "hello"), Json({{"ok", false}, {"error", "the request is not JSON"}}));
  EXPECT_EQ(Reply(service, R"({"command":"halt"})"), Json({{"ok", false}, {"error", "unknown command"}}));
  EXPECT_TRUE(target.calls.empty());
}

TEST(ControlService, TheServersOwnRepliesAreJsonLines) {
  const platform::ControlServer::Replies replies = ControlService::Replies({999, 998});
  const Json refused = Json::parse(replies.refused({1, 1234, 1234, {}}));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["peer_uid"], 1234);
  EXPECT_EQ(refused["guard_uid"], 999);
  EXPECT_EQ(refused["group"], 998);
  for (const std::string& line : {replies.busy, replies.requestTooLong, replies.replyTooLong}) {
    const Json reply = Json::parse(line);
    EXPECT_EQ(reply["ok"], false) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace control
