#include "platform/kernel/cut_workers.h"

#include <linux/netlink.h>
#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "platform/kernel/netlink_socket.h"

namespace platform {

struct CutWorkers::Worker {
  NetlinkSocket socket;
  // Acknowledgements are small; an error one echoes its request.
  alignas(nlmsghdr) std::uint8_t buffer[8 * 1024];
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<SocketToDestroy> queued;
  std::vector<SocketToDestroy> taken;
  bool stop = false;
  std::thread thread;
};

CutWorkers::CutWorkers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto worker = std::make_unique<Worker>();
    if (worker->socket.Open(NETLINK_SOCK_DIAG) == 0) {
      try {
        worker->thread = std::thread([this, raw = worker.get()] { Run(*raw); });
        // Told apart from the guard's own thread in top and perf.
        pthread_setname_np(worker->thread.native_handle(), "velmora-cut");
      } catch (const std::system_error&) {
        worker->socket.Close();
      }
    }
    workers_.push_back(std::move(worker));
  }
}

CutWorkers::~CutWorkers() {
  Wait();
  for (const std::unique_ptr<Worker>& worker : workers_) {
    if (!worker->thread.joinable()) continue;
    {
      const std::lock_guard lock(worker->mutex);
      worker->stop = true;
    }
    worker->wake.notify_one();
    worker->thread.join();
  }
}

bool CutWorkers::Running(std::size_t worker) const {
  return worker < workers_.size() && workers_[worker]->thread.joinable();
}

void CutWorkers::Queue(std::size_t index, std::span<const SocketToDestroy> sockets) {
  if (sockets.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    outstanding_ += sockets.size();
  }
  Worker& worker = *workers_[index];
  {
    const std::lock_guard lock(worker.mutex);
    worker.queued.insert(worker.queued.end(), sockets.begin(), sockets.end());
  }
  worker.wake.notify_one();
}

bool CutWorkers::Idle() {
  const std::lock_guard lock(mutex_);
  return outstanding_ == 0;
}

bool CutWorkers::Wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return outstanding_ == 0; });
  return std::exchange(destroyed_, false);
}

void CutWorkers::Run(Worker& worker) {
  for (;;) {
    {
      std::unique_lock lock(worker.mutex);
      worker.wake.wait(lock, [&worker] { return worker.stop || !worker.queued.empty(); });
      if (worker.queued.empty()) return;
      std::swap(worker.queued, worker.taken);
    }
    bool destroyed = false;
    int error = worker.socket.IsOpen() ? 0 : worker.socket.Open(NETLINK_SOCK_DIAG);
    if (error == 0) {
      error = DestroyTcpSockets(worker.socket, worker.taken, worker.buffer, sizeof worker.buffer, &destroyed);
      // Every socket is answered all the same; the socket is opened again for the next.
      if (error != 0) worker.socket.Close();
    } else {
      for (const SocketToDestroy& socket : worker.taken)
        if (*socket.answer != 0) *socket.answer = error;
    }
    const std::size_t answered = worker.taken.size();
    worker.taken.clear();
    {
      const std::lock_guard lock(mutex_);
      outstanding_ -= answered;
      destroyed_ = destroyed_ || destroyed;
      if (outstanding_ == 0) done_.notify_all();
    }
  }
}

}  // namespace platform
