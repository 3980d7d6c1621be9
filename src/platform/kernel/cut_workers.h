#pragma once
// Threads that destroy sockets for the TCP stack, so that the kernel's work of a cut (the
// reset sent, the peer woken) is done off the caller's thread and many cuts go at once.
// Each worker owns its own sock_diag socket and buffer and nothing else, and takes the
// sockets queued to it in their order.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/kernel/sock_diag.h"

namespace platform {

class CutWorkers {
 public:
  // Starts `count` workers, each with its socket opened here; one whose socket or thread
  // could not be had is not running, and the caller cuts what it would have cut itself.
  explicit CutWorkers(std::size_t count);
  // Waits for the sockets queued, then stops the workers.
  ~CutWorkers();
  CutWorkers(const CutWorkers&) = delete;
  CutWorkers& operator=(const CutWorkers&) = delete;

  std::size_t Count() const { return workers_.size(); }
  bool Running(std::size_t worker) const;
  // Queues `sockets` behind those queued to `worker` before (which must be running); each
  // answer is merged as DestroyTcpSockets merges it, and read once Wait has returned.
  void Queue(std::size_t worker, std::span<const SocketToDestroy> sockets);
  // Whether nothing queued waits for its answer.
  bool Idle();
  // Waits until every socket queued has its answer; whether any destroy was made since the
  // last call.
  bool Wait();

 private:
  struct Worker;
  void Run(Worker& worker);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t outstanding_ = 0;
  bool destroyed_ = false;
};

}  // namespace platform
