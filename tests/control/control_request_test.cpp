// The control socket's request lines: what is taken, what is refused and why, and that the
// command line's lines read back as the requests they were made from.
#include "control/control_request.h"

#include <string>
#include <variant>
#include <vector>

#include "gtest/gtest.h"

namespace control {
namespace {

TEST(ControlRequest, TakesEachCommandWithItsFields) {
  struct Case {
    std::string line;
    Request request;
  };
  const std::vector<Case> cases = {
      {R"({"command":"status"})", {Command::Status, "", std::nullopt}},
      {R"({"command":"bans"})", {Command::Bans, "", std::nullopt}},
      {R"({"command":"ban","address":"203.0.113.9"})", {Command::Ban, "203.0.113.9", std::nullopt}},
      {R"({"address":"2001:db8::1","command":"unban"})", {Command::Unban, "2001:db8::1", std::nullopt}},
      // Unban takes any text: the window may have listed text that is no address.
      {R"({"command":"unban","address":" not an address "})",
       {Command::Unban, " not an address ", std::nullopt}},
      {R"({"command":"unban","address":"203.0.113.9","fleet":true})",
       {Command::Unban, "203.0.113.9", std::nullopt, true}},
      {R"({"command":"unban","address":"203.0.113.9","fleet":false})",
       {Command::Unban, "203.0.113.9", std::nullopt}},
      {R"({"command":"pause"})", {Command::Pause, "", std::nullopt}},
      {R"({"command":"resume"})", {Command::Resume, "", std::nullopt}},
      {R"({"command":"reload"})", {Command::Reload, "", std::nullopt}},
      {R"({"command":"connections"})", {Command::Connections, "", std::nullopt}},
      {R"( {"command":"connections","top":1000000} )", {Command::Connections, "", 1000000U}},
      {R"({"command":"metrics"})", {Command::Metrics, "", std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseRequest(c.line);
    ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << c.line << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<Request>(parsed), c.request) << c.line;
    // What the command line sends reads back as the same request.
    const auto again = ParseRequest(RequestLine(c.request));
    ASSERT_TRUE(std::holds_alternative<Request>(again)) << RequestLine(c.request);
    EXPECT_EQ(std::get<Request>(again), c.request);
  }
}

TEST(ControlRequest, RefusesWhatIsNotARequest) {
  struct Case {
    std::string line;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"", "the request is not JSON"},
      {"status", "the request is not JSON"},
      {R"({"command":"status")", "the request is not JSON"},
      {std::string(4000, '['), "the request is not JSON"},
      {"\"status\"", "the request is not a JSON object"},
      {R"([{"command":"status"}])", "the request is not a JSON object"},
      {R"({})", "the request names no command"},
      {R"({"command":7})", "the request names no command"},
      {R"({"command":"STATUS"})", "unknown command"},
      {R"({"command":"shutdown"})", "unknown command"},
      {R"({"command":"ban"})", "the request names no address"},
      {R"({"command":"ban","address":["203.0.113.9"]})", "the address is not a string"},
      {R"({"command":"ban","address":")" + std::string(256, '1') + "\"}", "the address is too long"},
      {R"({"command":"status","address":"203.0.113.9"})", "unexpected field \"address\""},
      {R"({"command":"bans","top":3})", "unexpected field \"top\""},
      {R"({"command":"connections","top":0})", "top is not a whole number from 1 to 1000000"},
      {R"({"command":"connections","top":-1})", "top is not a whole number from 1 to 1000000"},
      {R"({"command":"connections","top":2.5})", "top is not a whole number from 1 to 1000000"},
      {R"({"command":"connections","top":1000001})", "top is not a whole number from 1 to 1000000"},
      {R"({"command":"connections","top":"3"})", "top is not a whole number from 1 to 1000000"},
      {R"({"command":"pause","force":true})", "unexpected field \"force\""},
      {R"({"command":"ban","address":"203.0.113.9","fleet":true})", "unexpected field \"fleet\""},
      {R"({"command":"unban","address":"203.0.113.9","fleet":1})", "fleet is not true or false"},
      {"{\"command\":\"ban\",\"address\":\"\xff\"}", "the request is not JSON"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseRequest(c.line);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.line.substr(0, 80);
    EXPECT_EQ(std::get<std::string>(parsed), c.why) << c.line.substr(0, 80);
  }
}

TEST(ControlRequest, ALineFromBytesThatAreNotUtf8) {
  // A command line's argument may be any bytes: the line is still JSON, and parses.
  const Request request{Command::Unban, "caf\xe9", std::nullopt};
  const auto parsed = ParseRequest(RequestLine(request));
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  EXPECT_EQ(std::get<Request>(parsed).command, Command::Unban);
}

}  // namespace
}  // namespace control
