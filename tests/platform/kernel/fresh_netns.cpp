#include "fresh_netns.h"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

namespace platform::testing_support {

void InFreshNetns(const std::function<void()>& body) {
  std::exception_ptr failure;
  // A network namespace belongs to a thread: this one's ends with it.
  std::thread worker([&] {
    try {
      if (::unshare(CLONE_NEWNET) != 0)
        throw std::runtime_error(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
      Output("ip link set lo up");
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

// The shell is started from the calling thread, and a new process takes that thread's
// namespaces.
std::string Output(const std::string& command) {
  // Its errors come with its output, for the failure message.
  FILE* pipe = ::popen(("exec 2>&1\n" + command).c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen " + command + ": " + std::strerror(errno));
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed: " + text);
  return text;
}

bool Eventually(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace platform::testing_support
