#pragma once
// One running copy per user: a lock file in the user's runtime folder.
#include <QLockFile>
#include <QString>
#include <memory>

namespace platform {

class InstanceLock {
 public:
  // `name` names the program, e.g. "velmora".
  explicit InstanceLock(const QString& name);
  ~InstanceLock();
  // True when this process now holds the lock (a stale lock of a dead process is taken
  // over); false when another live copy holds it. The lock lasts as long as this object.
  bool TryLock();

 private:
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace platform
