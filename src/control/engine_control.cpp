#include "control/engine_control.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "guard/address_ranges.h"
#include "guard/guard_settings.h"
#include "guard/ignore_list.h"
#include "platform/process/journal_stream.h"
#include "settings/settings.h"

namespace control {
namespace {

// The clock's tick, as the engine counts bans' time.
constexpr std::int64_t kTickMs = 10;

std::string Dotted(std::uint32_t number) {
  return std::to_string(number >> 24U) + "." + std::to_string((number >> 16U) & 255U) + "." +
         std::to_string((number >> 8U) & 255U) + "." + std::to_string(number & 255U);
}

// A merged range as the fewest blocks that make it up, each "a.b.c.d" or "a.b.c.d/len".
void AppendBlocks(const guard::AddressRanges::Range& range, std::vector<std::string>& out) {
  std::uint64_t first = range.first;
  const std::uint64_t end = std::uint64_t{range.last} + 1;
  while (first < end) {
    int length = 32;
    // The largest block that starts at `first` and ends within the range.
    while (length > 0) {
      const std::uint64_t size = std::uint64_t{1} << (32 - (length - 1));
      if (first % size != 0 || first + size > end) break;
      --length;
    }
    out.push_back(Dotted(static_cast<std::uint32_t>(first)) +
                  (length == 32 ? "" : "/" + std::to_string(length)));
    first += std::uint64_t{1} << (32 - length);
  }
}

std::string RefusalText(guard::Refusal refusal, const std::string& text) {
  switch (refusal) {
    case guard::Refusal::None: return {};
    case guard::Refusal::Empty: return "nothing to ban";
    // The window's own words for the same refusal.
    case guard::Refusal::Ignored: return "Esa Ip esta en IpsIgnoradas: no se puede banear";
    case guard::Refusal::NotListed: return "\"" + text + "\" is not on the ban list";
    case guard::Refusal::AlreadyPaused: return "the guard is paused already";
    case guard::Refusal::NotPaused: return "the guard is not paused";
  }
  return "refused";
}

// Start-up's refusal of the same file, in its words.
std::string SettingsRefusal(const settings::LoadResult& loaded) {
  switch (loaded.outcome) {
    case settings::LoadOutcome::Loaded: return {};
    case settings::LoadOutcome::Missing:
      return "No se encontro el archivo de configuración (" + loaded.path + ")";
    case settings::LoadOutcome::Unreadable:
      return "No se pudo leer el archivo de configuración: " + std::string(std::strerror(loaded.error)) +
             " (" + loaded.path + ")";
    case settings::LoadOutcome::TooLarge:
      return "El archivo de configuración pasa de 1 MiB (" + loaded.path + ")";
  }
  return "refused";
}

// What start-up's greeting says of the same file, in its words: the file loads, and the
// guard runs on it, but the operator should know.
std::vector<std::string> ReloadNotes(const settings::Settings& loaded, const guard::IgnoreList& ignored,
                                     int firewallError) {
  std::vector<std::string> notes;
  if (firewallError != 0) {
    notes.push_back(std::string(firewallError == EPERM
                                    ? "Sin permiso para usar el cortafuegos"
                                    : "Sin cortafuegos: los baneos solo cortan conexiones") +
                    " (" + std::strerror(firewallError) + ")");
  }
  if (!loaded.FirewallNotANumber.empty()) {
    notes.push_back("Cortafuegos = \"" + loaded.FirewallNotANumber +
                    "\" no es un numero: el cortafuegos sigue activo");
  }
  if (loaded.MaxConex < 2) {
    const std::string banned = "toda Ip con 2 conexiones a un puerto sera baneada";
    notes.push_back(loaded.MaxConexGiven ? "MaxConex = " + std::to_string(loaded.MaxConex) + ": " + banned
                                         : "Falta MaxConex en [Configuracion]: " + banned);
  }
  for (const guard::RejectedEntry& rejected : ignored.rejected) {
    notes.push_back(rejected.why == guard::RejectedEntry::Why::HostBitsSet
                        ? "IpsIgnoradas: \"" + rejected.entry + "\" no es un rango"
                        : "IpsIgnoradas: \"" + rejected.entry + "\" no es una Ip ni un rango");
  }
  if (ignored.addresses.CoversEverything())
    notes.emplace_back("IpsIgnoradas abarca todas las Ips: no se vigila ninguna");
  return notes;
}

BanHow HowOf(guard::BanKind kind) {
  switch (kind) {
    case guard::BanKind::Automatic: return BanHow::Automatic;
    case guard::BanKind::ByHand: return BanHow::ByHand;
    case guard::BanKind::FromFleet: return BanHow::FromFleet;
  }
  return BanHow::Unknown;
}

}  // namespace

EngineControl::EngineControl(guard::GuardEngine& engine, GuardFacts facts, Clock clock)
    : engine_(engine), facts_(std::move(facts)), clock_(std::move(clock)), since_(clock_()) {
  engine_.Attach(*this);
}

EngineControl::~EngineControl() { engine_.Detach(*this); }

StatusReport EngineControl::Status() {
  const guard::Status now = engine_.Snapshot();
  const guard::GuardState& state = engine_.State();
  StatusReport status;
  status.version = facts_.version;
  status.folder = facts_.folder;
  status.paused = now.paused;
  status.since = static_cast<std::int64_t>(since_);
  status.maxConex = now.maxConex;
  status.banTicks = now.banTicks;
  status.blockPorts = state.BlockPorts;
  for (int k = 0; k < state.List5.Count(); ++k) status.ports.push_back(state.List5.Text(k));
  for (const guard::AddressRanges::Range& range : state.Ignored.Ranges()) AppendBlocks(range, status.ignored);
  status.rows = now.connections;
  status.bans = now.bans.size();
  status.firewall = now.firewallInUse;
  if (now.firewallInUse) {
    status.firewallDetail = "table inet " + facts_.firewallTable;
  } else if (now.firewallError != 0) {
    status.firewallDetail = std::strerror(now.firewallError);
  } else {
    status.firewallDetail = "Cortafuegos=0";
  }
  if (now.firewallSince != std::chrono::system_clock::time_point{})
    status.firewallSince =
        std::chrono::duration_cast<std::chrono::seconds>(now.firewallSince.time_since_epoch()).count();
  status.changeWatch = facts_.changeWatchError == 0;
  if (facts_.changeWatchError != 0) status.changeWatchDetail = std::strerror(facts_.changeWatchError);
  if (fleet_.report) status.fleet = fleet_.report();
  return status;
}

std::vector<BanReport> EngineControl::Bans() {
  const guard::Status now = engine_.Snapshot();
  std::vector<BanReport> bans;
  bans.reserve(now.bans.size());
  // The clock lifts the oldest ban every banTicks counted ticks, so the k-th from the front
  // goes k expiries after the first, which is banTicks - banTickCount ticks away.
  const std::int64_t first = std::int64_t{now.banTicks} - now.banTickCount;
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t k = 0; k < now.bans.size(); ++k) {
    BanReport ban;
    ban.entry = now.bans[k];
    const auto records = made_.find(ban.entry);
    const std::size_t nth = seen[ban.entry]++;
    if (records != made_.end() && nth < records->second.size()) {
      ban.how = records->second[nth].how;
      ban.since = static_cast<std::int64_t>(records->second[nth].at);
    }
    if (now.banTicks > 0)
      ban.leftMs = (std::max<std::int64_t>(first, 0) + static_cast<std::int64_t>(k) * now.banTicks) * kTickMs;
    bans.push_back(std::move(ban));
  }
  return bans;
}

Outcome EngineControl::Ban(const std::string& text) {
  return {RefusalText(engine_.Ban(text, guard::BanKind::ByHand).refusal, text)};
}

Outcome EngineControl::Unban(const std::string& text) {
  return {RefusalText(engine_.Unban(text, guard::LiftKind::ByHand).refusal, text)};
}

Outcome EngineControl::UnbanEverywhere(const std::string& text) {
  if (!fleet_.liftEverywhere || !fleet_.report || !fleet_.report()) {
    return {"no fleet: Config.ini names no Flota servers, or their settings were refused"};
  }
  if (!fleet_.liftEverywhere(text)) return {"\"" + text + "\" is no address or prefix a fleet ban can hold"};
  return {};
}

Outcome EngineControl::Pause() { return {RefusalText(engine_.Pause().refusal, {})}; }

Outcome EngineControl::Resume() { return {RefusalText(engine_.Resume().refusal, {})}; }

Outcome EngineControl::Reload() {
  const settings::LoadResult loaded = settings::LoadSettings(facts_.folder);
  if (loaded.outcome != settings::LoadOutcome::Loaded) return {SettingsRefusal(loaded)};
  const guard::Status before = engine_.Snapshot();
  int firewallError = 0;
  if (loaded.settings.Firewall && !before.firewallInUse) {
    firewallError = engine_.StartFirewall();
  } else if (!loaded.settings.Firewall && before.firewallInUse) {
    engine_.StopFirewall();
  }
  guard::GuardSettings prepared = guard::PrepareSettings(loaded.settings);
  Outcome outcome{{}, ReloadNotes(loaded.settings, prepared.ignored, firewallError)};
  engine_.ApplySettings(std::move(prepared));
  if (fleet_.reload) fleet_.reload(loaded.settings);
  // Connections already standing are judged under the new rules at once, not only when the
  // table next changes: a lower MaxConex bans whoever is at it now.
  engine_.State().ScanRequested = true;
  // In the journal as at start, for whoever reads it rather than the command's answer.
  for (const std::string& note : outcome.notes)
    std::fprintf(stderr, "%svelmora: %s\n", platform::JournalPrefix(platform::JournalPriority::Warning),
                 note.c_str());
  return outcome;
}

std::vector<TallyReport> EngineControl::Connections() {
  const guard::GuardState& state = engine_.State();
  std::vector<TallyReport> rows;
  const int count = std::min({state.List2.Count(), state.List3.Count(), state.List4.Count()});
  rows.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int k = 0; k < count; ++k) {
    rows.push_back({state.List2.Text(k), state.List3.Text(k), std::atoi(state.List4.Text(k).c_str())});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TallyReport& a, const TallyReport& b) { return a.count > b.count; });
  return rows;
}

void EngineControl::OnBanMade(const guard::BanMade& ban) {
  made_[ban.text].push_back({HowOf(ban.kind), clock_()});
}

void EngineControl::OnBansRestored(const std::vector<guard::RestoredBan>& bans) {
  for (const guard::RestoredBan& ban : bans) made_[ban.text].push_back({HowOf(ban.kind), ban.madeAt});
}

void EngineControl::OnBanLifted(const guard::BanLifted& lift) {
  const auto records = made_.find(lift.text);
  if (records == made_.end()) return;
  // The engine lifts the oldest entry of a text first (the clock) or all of them (by hand).
  records->second.pop_front();
  if (records->second.empty()) made_.erase(records);
}

void EngineControl::OnPaused() { since_ = clock_(); }

void EngineControl::OnResumed() { since_ = clock_(); }

}  // namespace control
