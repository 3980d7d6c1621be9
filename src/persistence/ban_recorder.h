#pragma once
// Writes baneos.txt on a thread of its own, so that the guard's thread never waits for the
// disk: it hands over a record and goes on; the thread writes the newest one it holds
// (records that came while a write went on are skipped for the newest).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "persistence/ban_record.h"

namespace persistence {

inline constexpr const char* kBanRecordFile = "baneos.txt";
// Room for some 200,000 bans; a larger file is not the program's.
inline constexpr std::size_t kMostBanRecordBytes = std::size_t{16} << 20;

// Where the keeper hands the records it builds.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Hands `record` over to be written soon. Never waits for a write.
  virtual void Record(BanRecord record) = 0;
  // Writes `record` before returning: at exit.
  virtual void WriteNow(const BanRecord& record) = 0;
};

class BanRecorder final : public RecordSink {
 public:
  // Told, from the writer's thread, the first time each cause keeps a write from happening.
  using Tell = std::function<void(const std::string&)>;

  // Writes into `folder`; the thread starts here.
  BanRecorder(std::string folder, Tell tell);
  // Writes what was handed over and not yet written, then ends the thread.
  ~BanRecorder() override;
  BanRecorder(const BanRecorder&) = delete;
  BanRecorder& operator=(const BanRecorder&) = delete;

  void Record(BanRecord record) override;
  // After the write in progress, if any; what was handed over before is not written then.
  void WriteNow(const BanRecord& record) override;

 private:
  void Run();
  // Writes `record`, the `number`-th handed over, unless a later one was written already.
  void Write(const BanRecord& record, std::uint64_t number);

  const std::string folder_;
  const Tell tell_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<BanRecord> pending_;
  std::uint64_t pendingNumber_ = 0;
  std::uint64_t handed_ = 0;  // records handed over so far, under mutex_
  bool stopping_ = false;
  std::mutex writing_;         // one write at a time: the thread's and WriteNow's
  std::set<int> told_;         // the errors told, under writing_
  std::uint64_t written_ = 0;  // the number of the last record written, under writing_
  std::thread thread_;
};

}  // namespace persistence
