#include "fleet/fleet_face.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "platform/process/journal_stream.h"

namespace fleet {
namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Ticks of 10 ms: the clock lifts one ban each BanTicks ticks, the oldest first.
constexpr std::int64_t kTicksPerSecond = 100;

}  // namespace

FleetKeys FleetKeysOf(const settings::Settings& loaded) {
  return {loaded.FleetServers, loaded.FleetName,     loaded.FleetCredentials,
          loaded.FleetCa,      loaded.FleetMostBans, loaded.FleetBansPerSecond};
}

FleetFace::FleetFace(guard::GuardEngine& engine, const platform::HostAddresses* own,
                     const FleetSettings& settings, std::FILE* journal)
    : engine_(engine), own_(own), journal_(journal), fleet_(settings, *this) {
  engine_.Attach(*this);
}

FleetFace::~FleetFace() { engine_.Detach(*this); }

std::unique_ptr<FleetFace> FleetFace::Start(guard::GuardEngine& engine, const platform::HostAddresses* own,
                                            const settings::Settings& loaded, const std::string& folder,
                                            std::FILE* journal) {
  const FleetSettingsCheck check = CheckFleetSettings(FleetKeysOf(loaded), HostName(), folder);
  const char* warning = platform::JournalPrefix(platform::JournalPriority::Warning);
  for (const std::string& fault : check.faults)
    std::fprintf(journal, "%svelmora: %s\n", warning, fault.c_str());
  if (!check.faults.empty())
    std::fprintf(journal, "%svelmora: Flota: sin flota hasta que se corrija Config.ini\n", warning);
  if (!check.settings) return nullptr;
  return std::make_unique<FleetFace>(engine, own, *check.settings, journal);
}

void FleetFace::Wake() {
  // What one wake takes reaches the kernel's set in one update.
  engine_.HoldFirewall();
  fleet_.Wake(Now());
  engine_.ReleaseFirewall();
}

std::int64_t FleetFace::HoldOfNewBan() {
  // The newest ban leaves after every one before it: one clock period each.
  const guard::GuardState& state = engine_.State();
  if (state.BanTicks <= 0) return kLongestHoldSeconds;
  const std::int64_t ticks = static_cast<std::int64_t>(state.BanTicks) * std::max(state.List1.Count(), 1);
  return std::clamp<std::int64_t>((ticks + kTicksPerSecond - 1) / kTicksPerSecond, 1, kLongestHoldSeconds);
}

void FleetFace::OnBanMade(const guard::BanMade& ban) {
  if (ban.kind == guard::BanKind::FromFleet || !ban.address || ban.address->IsLoopback()) return;
  const BanKind kind = ban.kind == guard::BanKind::Automatic ? BanKind::kAutomatic : BanKind::kByHand;
  fleet_.BanMade(*ban.address, kind, HoldOfNewBan(), Now());
}

void FleetFace::OnBanLifted(const guard::BanLifted& lift) {
  if (lift.address) fleet_.Lifted(*lift.address);
}

bool FleetFace::BanFromFleet(const platform::IpAddress& address, const std::string&) {
  // What the guard never bans, and what it holds already (its own ban stays its own).
  if (address.IsLoopback() || address.IsUnspecified()) return false;
  if (own_ != nullptr && address.IsSingle() && own_->IsOwn(address)) return false;
  const std::string text = address.Text();
  if (engine_.State().List1.IndexOf(text) >= 0) return false;
  return static_cast<bool>(engine_.Ban(text, guard::BanKind::FromFleet));
}

void FleetFace::LiftFromFleet(const platform::IpAddress& address) {
  engine_.Unban(address.Text(), guard::LiftKind::FromFleet);
}

void FleetFace::FleetSays(const std::string& line, bool trouble) {
  const platform::JournalPriority priority =
      trouble ? platform::JournalPriority::Warning : platform::JournalPriority::Notice;
  std::fprintf(journal_, "%svelmora: %s\n", platform::JournalPrefix(priority), line.c_str());
}

bool FleetFace::LiftEverywhere(const std::string& text) {
  const std::optional<platform::IpAddress> address = platform::ParseIpAddress(text);
  if (!address || !IsBannable(*address)) return false;
  fleet_.LiftEverywhere(*address, Now());
  engine_.Unban(address->Text(), guard::LiftKind::ByHand);
  return true;
}

std::string FleetFace::FleetHostOf(const std::string& text) const {
  const std::optional<platform::IpAddress> address = platform::ParseIpAddress(text);
  const std::string* host = address ? fleet_.HostOf(*address) : nullptr;
  return host != nullptr ? *host : std::string();
}

bool FleetFace::IsFleetBan(const std::string& text) const {
  const std::optional<platform::IpAddress> address = platform::ParseIpAddress(text);
  return address && fleet_.IsFleetBan(*address);
}

}  // namespace fleet
