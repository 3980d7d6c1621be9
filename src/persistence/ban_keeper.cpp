#include "persistence/ban_keeper.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "persistence/ban_restore.h"
#include "platform/files/whole_file.h"

namespace persistence {
namespace {

constexpr std::chrono::seconds kLeastBetweenWrites{1};

guard::BanKind GuardKindOf(RecordedKind kind) {
  return kind == RecordedKind::kHand ? guard::BanKind::ByHand : guard::BanKind::Automatic;
}

}  // namespace

KeptBans ReadKeptBans(const std::string& folder) {
  KeptBans kept;
  const std::string path = folder + "/" + kBanRecordFile;
  const platform::WholeFile file = platform::ReadWholeFile(path.c_str(), kMostBanRecordBytes);
  if (file.error == ENOENT) return kept;
  const std::string emptyList = ": the guard starts with an empty ban list";
  if (file.tooLarge) {
    kept.told.push_back("the ban list " + path + " is larger than 16 MiB" + emptyList);
  } else if (file.notRegular) {
    kept.told.push_back("the ban list " + path + " is not a regular file" + emptyList);
  } else if (file.error != 0) {
    kept.told.push_back("cannot read the ban list " + path + " (" + std::strerror(file.error) + ")" +
                        emptyList);
  } else {
    ParsedBanRecord parsed = ParseBanRecord(file.bytes);
    if (parsed.badLines > 0) {
      kept.told.push_back("the ban list " + path + " has " + std::to_string(parsed.badLines) +
                          (parsed.badLines == 1 ? " line" : " lines") +
                          " the program does not write (the first: line " +
                          std::to_string(parsed.firstBadLine) + "), skipped");
    }
    kept.record = std::move(parsed.record);
  }
  return kept;
}

BanKeeper::BanKeeper(guard::GuardEngine& engine, RecordSink& recorder, Steady steady, Wall wall)
    : engine_(engine), recorder_(recorder), steady_(std::move(steady)), wall_(std::move(wall)) {
  engine_.Attach(*this);
}

BanKeeper::~BanKeeper() { engine_.Detach(*this); }

std::int64_t BanKeeper::SystemMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::size_t BanKeeper::Restore(const BanRecord& kept) {
  const RestoredBans restored = RestoreBans(kept, engine_.State().BanTicks, wall_());
  std::vector<guard::RestoredBan> entries;
  entries.reserve(restored.bans.size());
  for (const RecordedBan& ban : restored.bans) {
    entries.push_back({ban.address.Text(), GuardKindOf(ban.kind), ban.madeAt});
    made_[entries.back().text] = Made{ban.madeAt, ban.kind};
  }
  engine_.RestoreBans(entries, restored.banTickCount);
  // What expired while the guard was down is gone from the file too.
  if (restored.expired > 0) Changed();
  return restored.expired;
}

void BanKeeper::Finish() {
  recorder_.WriteNow(Build());
  dirty_ = false;
}

void BanKeeper::OnBanMade(const guard::BanMade& ban) {
  made_[ban.text] = Made{wall_() / 1000,
                         ban.kind == guard::BanKind::ByHand ? RecordedKind::kHand : RecordedKind::kAutomatic,
                         ban.kind == guard::BanKind::FromFleet};
  Changed();
}

void BanKeeper::OnBanLifted(const guard::BanLifted& lift) {
  if (engine_.State().List1.IndexOf(lift.text) < 0) made_.erase(lift.text);
  Changed();
}

void BanKeeper::OnPaused() { Changed(); }

void BanKeeper::OnResumed() { Changed(); }

void BanKeeper::OnSettingsApplied(const guard::SettingsInForce& /*settings*/) { Changed(); }

void BanKeeper::OnTicked(std::chrono::steady_clock::duration /*took*/) { HandOver(false); }

void BanKeeper::Changed() {
  dirty_ = true;
  // While paused no tick comes to hand a change over later, and what changes then (by
  // hand, or from the fleet at its own pace) is never a flood's worth.
  HandOver(engine_.IsPaused());
}

void BanKeeper::HandOver(bool now) {
  // Running, the list is copied at most once a second; a change within the second waits
  // for the first tick after it (or for the end).
  if (!dirty_ || (!now && steady_() - handed_ < kLeastBetweenWrites)) return;
  handed_ = steady_();
  dirty_ = false;
  recorder_.Record(Build());
}

BanRecord BanKeeper::Build() const {
  // The snapshot's count includes the ticks a sleeping clock has not yet counted.
  const guard::Status status = engine_.Snapshot();
  BanRecord record;
  record.banTickCount = status.banTickCount;
  record.clockAt = wall_();
  record.paused = status.paused;
  record.bans.reserve(status.bans.size());
  std::unordered_set<platform::IpAddress, platform::IpAddressHash> listed;
  for (const std::string& text : status.bans) {
    // Text that is no address (a ban by hand may be any text) matches no connection, and an
    // address listed twice is one ban: neither is kept again.
    const std::optional<platform::IpAddress> address = platform::ParseIpAddress(text);
    if (!address || address->HasHostBits() || !listed.insert(*address).second) continue;
    const auto made = made_.find(text);
    // The fleet's bans are the fleet's to give again (and to lift, which it could not do
    // for a ban it did not give).
    if (made != made_.end() && made->second.fromFleet) continue;
    record.bans.push_back(made != made_.end()
                              ? RecordedBan{*address, made->second.at, made->second.kind}
                              : RecordedBan{*address, wall_() / 1000, RecordedKind::kAutomatic});
  }
  return record;
}

}  // namespace persistence
