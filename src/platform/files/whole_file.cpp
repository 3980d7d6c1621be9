#include "platform/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/regular_file.h"

namespace platform {
namespace {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

WholeFile ReadWholeFile(const char* path, std::size_t cap) {
  WholeFile file;
  const RegularFile opened = OpenRegularFile(path, O_RDONLY, 0);
  if (opened.fd < 0) {
    file.error = opened.error;
    file.notRegular = opened.notRegular;
    return file;
  }
  struct stat info {};
  if (::fstat(opened.fd, &info) != 0) {
    file.error = errno;
  } else if (static_cast<std::size_t>(info.st_size) > cap) {
    file.tooLarge = true;
  } else {
    // Read to the end or the cap, whichever comes first: the file may grow under the read.
    file.bytes.resize(cap + 1);
    std::size_t have = 0;
    while (have < file.bytes.size()) {
      const ssize_t got = ::read(opened.fd, file.bytes.data() + have, file.bytes.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        file.error = errno;
        break;
      }
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    if (have > cap) file.tooLarge = true;
    file.bytes.resize(file.error == 0 && !file.tooLarge ? have : 0);
  }
  ::close(opened.fd);
  return file;
}

int ReplaceWholeFile(const std::string& folder, const std::string& name, std::string_view bytes,
                     mode_t mode) {
  const std::string path = folder + "/" + name;
  const std::string temporary = path + ".tmp";
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return errno;
  // O_EXCL: never write through a file or a link that someone put in the temporary's place.
  const RegularFile created = OpenRegularFile(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (created.fd < 0) return created.error != 0 ? created.error : EEXIST;
  int error = WriteAll(created.fd, bytes);
  // The umask may have taken bits the file must have (the group's read).
  if (error == 0 && ::fchmod(created.fd, mode) != 0) error = errno;
  if (error == 0 && ::fsync(created.fd) != 0) error = errno;
  if (::close(created.fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename is durable once the folder's entry is.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  if (::fsync(dir) != 0) error = errno;
  ::close(dir);
  return error;
}

}  // namespace platform
