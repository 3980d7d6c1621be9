#include "fleet/fleet_inbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace fleet {

FleetInbox::FleetInbox(std::size_t mostWaiting) : mostWaiting_(mostWaiting) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

FleetInbox::~FleetInbox() { ::close(wakeFd_); }

void FleetInbox::Wake() {
  const std::uint64_t one = 1;
  // A full counter (never reached) or an interrupted write leaves the descriptor readable
  // all the same: the guard is woken either way.
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool FleetInbox::Put(BanMessage message) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return closed_ || messages_.size() < mostWaiting_; });
    if (closed_) return false;
    messages_.push_back(std::move(message));
  }
  Wake();
  return true;
}

void FleetInbox::Close() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

void FleetInbox::PutState(LinkState state) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(std::move(state));
  }
  Wake();
}

FleetInbox::Taken FleetInbox::Take(std::size_t most) {
  Taken taken;
  {
    const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return taken;
    if (messages_.size() <= most) {
      std::uint64_t count = 0;
      while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
      }
      taken.messages.swap(messages_);
    } else {
      const auto end = messages_.begin() + static_cast<std::ptrdiff_t>(most);
      taken.messages.assign(std::make_move_iterator(messages_.begin()), std::make_move_iterator(end));
      messages_.erase(messages_.begin(), end);
    }
    taken.states.swap(states_);
  }
  room_.notify_all();
  return taken;
}

}  // namespace fleet
