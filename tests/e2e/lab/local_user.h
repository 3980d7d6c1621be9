#pragma once
// An unprivileged user of the guarded host (nobody), holding outbound connections that it
// opened from one local port: a process of its own in a namespace, killed on destruction.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace e2e {

class LocalUser {
 public:
  // In namespace `netns`, as nobody, binds `count` sockets to `local`:`local_port` (each
  // with SO_REUSEADDR, as any user may) and connects them to `remote`, ports `first_port`
  // on; returns once every connect is under way. Throws std::runtime_error when the child
  // cannot start or a step of it fails.
  LocalUser(const std::string& netns, const std::string& local, std::uint16_t local_port,
            const std::string& remote, std::uint16_t first_port, int count);
  ~LocalUser();
  LocalUser(const LocalUser&) = delete;
  LocalUser& operator=(const LocalUser&) = delete;

 private:
  void End();  // kills the child and reaps it

  pid_t pid_ = -1;
};

}  // namespace e2e
