#include "support/neighbour_netns.h"

#include <sys/types.h>
#include <unistd.h>

#include <future>
#include <utility>

#include "support/own_netns.h"

namespace support {
namespace {

void AddAddress(const std::string& address, const char* device) {
  const bool ipv6 = address.find(':') != std::string::npos;
  Output("ip addr add " + address + " dev " + device + (ipv6 ? " nodad" : ""));
}

}  // namespace

Neighbour::Neighbour(const std::string& here, const std::string& there) {
  Output("ip link add vm0 type veth peer name vm1");
  AddAddress(here, "vm0");
  Output("ip link set vm0 up");
  std::promise<pid_t> entered;
  thread_ = std::thread([this, there, &entered] {
    try {
      EnterOwnNetns();
    } catch (...) {
      entered.set_exception(std::current_exception());
      return;
    }
    entered.set_value(::gettid());
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return moved_; });
    try {
      AddAddress(there, "vm1");
      Output("ip link set vm1 up");
    } catch (...) {
      failure_ = std::current_exception();
    }
    set_up_ = true;
    ready_.notify_all();
    for (;;) {
      ready_.wait(lock, [&] { return job_ != nullptr || done_; });
      if (done_) return;
      try {
        job_();
      } catch (...) {
        failure_ = std::current_exception();
      }
      job_ = nullptr;
      ready_.notify_all();
    }
  });
  std::exception_ptr failure;
  try {
    // The thread's id names its namespace to ip.
    Output("ip link set vm1 netns " + std::to_string(entered.get_future().get()));
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    moved_ = true;
    ready_.notify_all();
    ready_.wait(lock, [&] { return set_up_ || failure; });
    if (!failure) failure = std::exchange(failure_, nullptr);
  }
  if (failure) {
    Stop();
    std::rethrow_exception(failure);
  }
}

Neighbour::~Neighbour() { Stop(); }

void Neighbour::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

void Neighbour::AddHere(const std::string& address) { AddAddress(address, "vm0"); }

void Neighbour::AddThere(const std::string& address) {
  Run([&] { AddAddress(address, "vm1"); });
}

void Neighbour::Run(const std::function<void()>& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = job;
  ready_.notify_all();
  ready_.wait(lock, [&] { return job_ == nullptr; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace support
