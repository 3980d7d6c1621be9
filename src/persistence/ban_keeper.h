#pragma once
// RecordarBaneos on the engine: the kept list put back at start, and the list handed to the
// recorder when it changed, at most once a second, and at the end. The guard's thread only
// copies the list; the recorder's thread writes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "guard/guard_engine.h"
#include "guard/guard_events.h"
#include "persistence/ban_record.h"
#include "persistence/ban_recorder.h"

namespace persistence {

// What a start found in the folder's baneos.txt: the record, and what to tell of it (empty
// when all was well, or there was no file).
struct KeptBans {
  BanRecord record;
  std::vector<std::string> told;
};

// Reads baneos.txt in `folder` carefully (see ReadWholeFile): a file that is missing is an
// empty list; one that cannot be read, is too large or is no regular file is told and read
// as empty; lines that are not the program's are skipped and told once.
KeptBans ReadKeptBans(const std::string& folder);

class BanKeeper final : public guard::GuardObserver {
 public:
  using Steady = std::function<std::chrono::steady_clock::time_point()>;
  using Wall = std::function<std::int64_t()>;  // Unix time, ms

  // Attaches to `engine`; `recorder` writes. Both must outlive the keeper.
  BanKeeper(guard::GuardEngine& engine, RecordSink& recorder, Steady steady = std::chrono::steady_clock::now,
            Wall wall = SystemMilliseconds);
  ~BanKeeper() override;
  BanKeeper(const BanKeeper&) = delete;
  BanKeeper& operator=(const BanKeeper&) = delete;

  // Puts `kept` on the engine's ban list (the settings applied: its BanTicks and
  // IpsIgnoradas count), as RestoreBans brings it up to now; returns how many expired
  // while the guard was down.
  std::size_t Restore(const BanRecord& kept);
  // Writes the list as it stands now, before returning: at the end.
  void Finish();

  void OnBanMade(const guard::BanMade& ban) override;
  void OnBanLifted(const guard::BanLifted& lift) override;
  void OnPaused() override;
  void OnResumed() override;
  void OnSettingsApplied(const guard::SettingsInForce& settings) override;
  void OnTicked(std::chrono::steady_clock::duration took) override;

  static std::int64_t SystemMilliseconds();

 private:
  struct Made {
    std::int64_t at = 0;  // Unix time, s
    RecordedKind kind = RecordedKind::kAutomatic;
    bool fromFleet = false;
  };
  void Changed();
  // Hands the list over if it changed, `now` or when a second has passed since the last.
  void HandOver(bool now);
  BanRecord Build() const;

  guard::GuardEngine& engine_;
  RecordSink& recorder_;
  Steady steady_;
  Wall wall_;
  std::unordered_map<std::string, Made> made_;  // by the list's text
  bool dirty_ = false;
  std::chrono::steady_clock::time_point handed_{};
};

}  // namespace persistence
