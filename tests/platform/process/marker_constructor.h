#pragma once
// What every marker library does on load: before anything of it is called, its constructor
// leaves a file named after the library itself, "<its path>.loaded", beside it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

// Internal to each library: an exported one would be found in whichever marker loaded first,
// and dladdr would name that one.
__attribute__((constructor)) void SayLoaded() {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&SayLoaded), &self) == 0 || self.dli_fname == nullptr) return;
  const std::string marker = std::string(self.dli_fname) + ".loaded";
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace
