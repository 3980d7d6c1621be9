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
    pendingNumber_ = ++handed_;
  }
  wake_.notify_one();
}

void BanRecorder::WriteNow(const BanRecord& record) {
  std::uint64_t number = 0;
  {
    // What was pending is older than this: it need not be written any more.
    const std::lock_guard lock(mutex_);
    pending_.reset();
    number = ++handed_;
  }
  Write(record, number);
}

void BanRecorder::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_.has_value() || stopping_; });
    if (!pending_) return;
    BanRecord record = std::move(*pending_);
    const std::uint64_t number = pendingNumber_;
    pending_.reset();
    lock.unlock();
    Write(record, number);
    lock.lock();
  }
}

void BanRecorder::Write(const BanRecord& record, std::uint64_t number) {
  const std::lock_guard lock(writing_);
  // A record the thread took just before WriteNow wrote a newer one must not replace it.
  if (number <= written_) return;
  written_ = number;
  // 0640: the installation's group (its administrators) may read what the guard keeps.
  const int error = platform::ReplaceWholeFile(folder_, kBanRecordFile, BanRecordText(record), 0640);
  if (error == 0 || !told_.insert(error).second) return;
  tell_("cannot write the ban list to " + folder_ + "/" + kBanRecordFile + " (" + std::strerror(error) +
        "): the bans since its last write will not survive a restart");
}

}  // namespace persistence
