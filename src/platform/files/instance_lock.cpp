#include "platform/files/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/lock_holder.h"
#include "platform/files/regular_file.h"

namespace platform {

namespace {

// A lock file that root makes in the folder of another user's copy (a build tree started
// with sudo) is given to that user, as one the user's own run would have made: root's, of
// mode 0600, it would refuse every later start of the user's.
void GiveToTheFolderOwner(const std::string& lockPath, int fd) {
  if (::geteuid() != 0) return;
  const std::string folder = lockPath.substr(0, lockPath.rfind('/') + 1);
  struct stat owner {};
  if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid == 0) return;
  // Without the right to, the file stays root's: that refuses the user's start with the
  // file's name, as before.
  (void)::fchown(fd, owner.st_uid, owner.st_gid);
}

}  // namespace

InstanceLock::InstanceLock(const std::string& folder) : path_(folder + "/velmora.lock") {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::State InstanceLock::TryLock() {
  if (fd_ >= 0) return State::Locked;
  // Opening for reading is all an flock needs. A descriptor handed to the programs the
  // window starts would hold the lock after the program has ended: OpenRegularFile keeps
  // it from them.
  RegularFile file = OpenRegularFile(path_.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600);
  if (file.fd >= 0) {
    GiveToTheFolderOwner(path_, file.fd);
  } else if (file.error == EEXIST) {
    file = OpenRegularFile(path_.c_str(), O_RDONLY | O_CREAT, 0600);
  }
  if (file.notRegular) return State::NotAFile;
  if (file.fd < 0) {
    error_ = file.error;
    return State::CannotOpen;
  }
  const int fd = file.fd;
  State state = State::Locked;
  if ((file.mode & (S_IROTH | S_IWOTH)) != 0) {
    // Whoever can open it can hold it, and every start would then refuse itself.
    state = State::OpenToOthers;
  } else {
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      error_ = errno;
      state = errno == EWOULDBLOCK ? State::HeldElsewhere : State::CannotOpen;
      if (state == State::HeldElsewhere) holder_ = FlockHolderOf(fd);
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
