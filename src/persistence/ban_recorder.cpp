#include "persistence/ban_recorder.h"

#include <cstring>

#include "platform/files/whole_file.h"

namespace persistence {

BanRecorder::BanRecorder(std::string folder, Tell tell)
    : folder_(std::move(folder)), tell_(std::move(tell)), thread_([this] { Run(); }) {}

BanRecorder::~BanRecorder() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BanRecorder::Record(BanRecord record) {
  {
    const std::lock_guard lock(mutex_);
    pending_ = std::move(record);
  }
  wake_.notify_one();
}

void BanRecorder::WriteNow(const BanRecord& record) {
  {
    // What was pending is older than this: it need not be written any more.
    const std::lock_guard lock(mutex_);
    pending_.reset();
  }
  Write(record);
}

void BanRecorder::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_.has_value() || stopping_; });
    if (!pending_) return;
    BanRecord record = std::move(*pending_);
    pending_.reset();
    lock.unlock();
    Write(record);
    lock.lock();
  }
}

void BanRecorder::Write(const BanRecord& record) {
  const std::lock_guard lock(writing_);
  // 0640: the installation's group (its administrators) may read what the guard keeps.
  const int error = platform::ReplaceWholeFile(folder_, kBanRecordFile, BanRecordText(record), 0640);
  if (error == 0 || !told_.insert(error).second) return;
  tell_("cannot write the ban list to " + folder_ + "/" + kBanRecordFile + " (" + std::strerror(error) +
        "): the bans since its last write will not survive a restart");
}

}  // namespace persistence
