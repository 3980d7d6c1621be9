#include "platform/files/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

InstanceLock::InstanceLock(const std::string& folder) : path_(folder + "/velmora.lock") {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::State InstanceLock::TryLock() {
  if (fd_ >= 0) return State::Locked;
  // Opening for reading is all an flock needs. No link is followed, a FIFO is not waited on,
  // and the descriptor is not handed to the programs the window starts (the viewer of "Ver
  // log"), which would otherwise hold the lock after the program has ended.
  const int fd =
      ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    error_ = errno;
    return State::CannotOpen;
  }
  State state = State::Locked;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error_ = errno;
    state = State::CannotOpen;
  } else if (!S_ISREG(info.st_mode)) {
    state = State::NotAFile;
  } else if ((info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    // Whoever can open it can hold it, and every start would then refuse itself.
    state = State::OpenToOthers;
  } else {
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      error_ = errno;
      state = errno == EWOULDBLOCK ? State::HeldElsewhere : State::CannotOpen;
    }
  }
  if (state != State::Locked) {
    ::close(fd);
    return state;
  }
  fd_ = fd;
  return state;
}

}  // namespace platform
