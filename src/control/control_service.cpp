#include "control/control_service.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <variant>

#include "control/control_request.h"
#include "platform/ip_address.h"

namespace control {
namespace {

using Json = nlohmann::json;

std::string Line(const Json& reply) { return reply.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Refused(const std::string& why) { return Line({{"ok", false}, {"refusal", why}}); }

std::string Answered(const Outcome& outcome) {
  if (!outcome.Done()) return Refused(outcome.refusal);
  if (outcome.notes.empty()) return Line({{"ok", true}});
  return Line({{"ok", true}, {"notes", outcome.notes}});
}

const char* HowName(BanHow how) {
  switch (how) {
    case BanHow::Automatic: return "automatic";
    case BanHow::ByHand: return "by hand";
    case BanHow::FromFleet: return "fleet";
    case BanHow::Unknown: break;
  }
  return "unknown";
}

Json FleetJson(const std::optional<FleetReport>& fleet) {
  if (!fleet) return nullptr;
  return {{"connected", fleet->connected},
          {"server", fleet->server},
          {"fault", fleet->fault},
          {"held", fleet->held},
          {"malformed", fleet->malformed},
          {"dropped", fleet->dropped},
          {"unpublished", fleet->unpublished}};
}

Json StatusJson(const StatusReport& status) {
  return {{"version", status.version},
          {"folder", status.folder},
          {"state", status.paused ? "paused" : "running"},
          {"since", status.since},
          {"settings",
           {{"MaxConex", status.maxConex},
            {"ban_ticks", status.banTicks},
            {"Bloquearpuertos", status.blockPorts},
            {"ports", status.ports},
            {"IpsIgnoradas", status.ignored}}},
          {"rows", status.rows},
          {"bans", status.bans},
          {"firewall",
           {{"in_use", status.firewall},
            {"detail", status.firewallDetail},
            {"since", status.firewallSince ? Json(*status.firewallSince) : Json(nullptr)}}},
          {"change_watch", {{"in_use", status.changeWatch}, {"detail", status.changeWatchDetail}}},
          {"fleet", FleetJson(status.fleet)}};
}

Json BansJson(const std::vector<BanReport>& bans) {
  Json list = Json::array();
  for (const BanReport& ban : bans) {
    list.push_back({{"entry", ban.entry},
                    {"how", HowName(ban.how)},
                    {"since", ban.since ? Json(*ban.since) : Json(nullptr)},
                    {"left_ms", ban.leftMs ? Json(*ban.leftMs) : Json(nullptr)}});
  }
  return list;
}

Json TallyJson(std::vector<TallyReport> rows, std::optional<std::uint32_t> top) {
  if (top && rows.size() > *top) rows.resize(*top);
  Json list = Json::array();
  for (const TallyReport& row : rows)
    list.push_back({{"address", row.address}, {"port", row.port}, {"count", row.count}});
  return list;
}

}  // namespace

std::string ControlService::Answer(std::string_view line) {
  const std::variant<Request, std::string> parsed = ParseRequest(line);
  if (const auto* error = std::get_if<std::string>(&parsed)) return Line({{"ok", false}, {"error", *error}});
  const Request& request = std::get<Request>(parsed);
  switch (request.command) {
    case Command::Status: return Line({{"ok", true}, {"status", StatusJson(target_.Status())}});
    case Command::Bans:
      // Paused, the clock stands: the time left counts on from resume.
      return Line({{"ok", true}, {"paused", target_.Status().paused}, {"bans", BansJson(target_.Bans())}});
    case Command::Ban:
      // The window takes any text onto the list; from a command line text that is no
      // address is a slip of the keyboard, and would ban nothing. An IPv6 prefix is what
      // the guard bans an IPv6 attacker as.
      if (const auto address = platform::ParseIpAddress(request.address);
          !address || (!address->IsSingle() && !address->IsV6()))
        return Refused("\"" + request.address + "\" is not an address");
      return Answered(target_.Ban(request.address));
    case Command::Unban:
      return Answered(request.everywhere ? target_.UnbanEverywhere(request.address)
                                         : target_.Unban(request.address));
    case Command::Pause: return Answered(target_.Pause());
    case Command::Resume: return Answered(target_.Resume());
    case Command::Reload: return Answered(target_.Reload());
    case Command::Connections:
      return Line({{"ok", true}, {"connections", TallyJson(target_.Connections(), request.top)}});
    case Command::Metrics: return Line({{"ok", true}, {"metrics", target_.Metrics()}});
  }
  return Line({{"ok", false}, {"error", "unknown command"}});
}

platform::ControlServer::Replies ControlService::Replies(const platform::PeerRule& rule) {
  platform::ControlServer::Replies replies;
  replies.refused = [rule](const platform::PeerCredentials& peer) {
    return Line(
        {{"ok", false},
         {"refusal", "only root, the guard's user and the installation's group may use its control socket"},
         {"peer_uid", peer.uid},
         {"guard_uid", rule.guardUser},
         {"group", rule.installationGroup}});
  };
  replies.busy = Refused("every control connection is in use; try again");
  replies.requestTooLong = Line({{"ok", false}, {"error", "the request is too long"}});
  replies.replyTooLong =
      Refused("the answer is too long for the control socket; ask for less (connections --top N)");
  return replies;
}

}  // namespace control
