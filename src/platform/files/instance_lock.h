#pragma once
// One running copy per installation: an flock on the file velmora.lock in the program's
// folder. The kernel drops such a lock with the last descriptor of its open file, so a copy
// that dies, however it dies, leaves nothing behind that refuses the next start; and only
// those who may open the file (its owner and group, as the installation sets them) can
// hold it, so no other user can make a start refuse itself.
#include <sys/types.h>

#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class State {
    Locked,         // this object holds the lock
    HeldElsewhere,  // another copy of this installation holds it
    CannotOpen,     // the file cannot be made, opened or locked: Error() says why
    NotAFile,       // something other than a regular file stands under its name
    OpenToOthers,   // users outside its owner and group may open it, and so hold the lock
  };

  // The lock of the installation in `folder`; nothing is opened before TryLock.
  explicit InstanceLock(const std::string& folder);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock without waiting, creating the file with mode 0600 when it is missing.
  // Locked again when this object holds it already. The lock lasts as long as the object,
  // or the process.
  State TryLock();
  // CannotOpen's errno.
  int Error() const { return error_; }
  // HeldElsewhere: the process that holds the lock, as the kernel lists it; 0 when unknown.
  pid_t Holder() const { return holder_; }
  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  int fd_ = -1;
  int error_ = 0;
  pid_t holder_ = 0;
};

}  // namespace platform
