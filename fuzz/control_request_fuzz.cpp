// A control request line of any bytes: the parse never fails but by refusing, what it takes
// reads back the same from the line the command line would send, and every answer the
// guard gives is one line of JSON saying whether it was done.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "control/control_request.h"
#include "control/control_service.h"
#include "fuzz_check.h"

namespace {

// Everything refused, nothing shown: the answer's shape is what is checked.
class RefusingTarget final : public control::ControlTarget {
 public:
  control::StatusReport Status() override { return {}; }
  std::vector<control::BanReport> Bans() override { return {{"x", control::BanHow::ByHand, 1, 2}}; }
  control::Outcome Ban(const std::string&) override { return {"no"}; }
  control::Outcome Unban(const std::string&) override { return {"no"}; }
  control::Outcome UnbanEverywhere(const std::string&) override { return {"no"}; }
  control::Outcome Pause() override { return {"no"}; }
  control::Outcome Resume() override { return {"no"}; }
  control::Outcome Reload() override { return {"no"}; }
  std::vector<control::TallyReport> Connections() override { return {{"a", "1", 1}, {"b", "2", 2}}; }
  std::string Metrics() override { return "velmora_up 1\n"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto parsed = control::ParseRequest(line);
  if (const auto* request = std::get_if<control::Request>(&parsed)) {
    FUZZ_CHECK(request->address.size() <= control::kMaxAddressBytes);
    FUZZ_CHECK(!request->top || (*request->top >= 1 && *request->top <= control::kMaxTop));
    const auto again = control::ParseRequest(control::RequestLine(*request));
    FUZZ_CHECK(std::holds_alternative<control::Request>(again) &&
               std::get<control::Request>(again) == *request);
  } else {
    FUZZ_CHECK(!std::get<std::string>(parsed).empty());
  }
  RefusingTarget target;
  control::ControlService service(target);
  const std::string answer = service.Answer(line);
  FUZZ_CHECK(answer.find('\n') == std::string::npos);
  const nlohmann::json reply = nlohmann::json::parse(answer, nullptr, false);
  FUZZ_CHECK(reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean());
  return 0;
}
