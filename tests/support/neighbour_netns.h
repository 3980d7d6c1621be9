#pragma once
// A namespace beside the calling thread's (a test's own, see own_netns.h), joined to it by a
// veth pair: vm0 on this side, vm1 on the neighbour's. A host on another link, whose packets
// reach this namespace from outside; its thread runs what the test asks of it there. It goes
// with its thread.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace support {

class Neighbour {
 public:
  // The link up at both ends, `here` on vm0 and `there` on vm1 ("address/length"; IPv6
  // ones usable at once, without duplicate address detection). Throws std::runtime_error
  // when a step fails.
  Neighbour(const std::string& here, const std::string& there);
  ~Neighbour();
  Neighbour(const Neighbour&) = delete;
  Neighbour& operator=(const Neighbour&) = delete;

  // One more address on this side's end, or on the neighbour's.
  static void AddHere(const std::string& address);
  void AddThere(const std::string& address);

  // Runs `job` in the neighbour's namespace and waits for it; what it throws is thrown here.
  void Run(const std::function<void()>& job);

 private:
  void Stop();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::function<void()> job_;
  std::exception_ptr failure_;
  bool moved_ = false;
  bool set_up_ = false;
  bool done_ = false;
};

}  // namespace support
