#include "fleet/fleet.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "fleet/nats_link.h"

namespace fleet {
namespace {

// The bans one wake applies: a slice the guard's thread takes in about a millisecond, so that
// its tick runs between two slices of a burst.
constexpr std::size_t kMostPerWake = 500;

}  // namespace

Fleet::Fleet(const FleetSettings& settings, FleetTarget& target)
    : settings_(settings),
      target_(target),
      inbox_(static_cast<std::size_t>(settings.perSecond)),
      ledger_(static_cast<std::size_t>(settings.mostHeld)) {
  timerFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  pollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (timerFd_ < 0 || pollFd_ < 0) throw std::runtime_error("timerfd or epoll failed");
  // One descriptor for the loop: the inbox's eventfd and the expiry timer behind it.
  for (const int fd : {inbox_.WakeFd(), timerFd_}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(pollFd_, EPOLL_CTL_ADD, fd, &event) != 0) throw std::runtime_error("epoll_ctl failed");
  }
  link_ = std::make_unique<NatsLink>(settings_, inbox_);
}

Fleet::~Fleet() {
  inbox_.Close();
  link_.reset();
  ::close(pollFd_);
  ::close(timerFd_);
}

void Fleet::Wake(std::int64_t now) {
  std::uint64_t expirations = 0;
  while (::read(timerFd_, &expirations, sizeof expirations) > 0) {
  }
  FleetInbox::Taken taken = inbox_.Take(kMostPerWake);
  for (const LinkState& state : taken.states) {
    if (state == state_) continue;
    state_ = state;
    target_.FleetSays(state.connected
                          ? "Flota: conectada a " + state.server
                          : "Flota: " + state.fault + "; el guardia sigue solo y vuelve a intentarlo",
                      !state.connected);
  }
  for (const BanMessage& message : taken.messages) Apply(message, now);
  for (const platform::IpAddress& address : ledger_.Expire(now)) target_.LiftFromFleet(address);
  ArmExpiry();
}

void Fleet::Apply(const BanMessage& message, std::int64_t now) {
  switch (ledger_.Take(message, now)) {
    case Verdict::kBan:
      if (target_.BanFromFleet(message.address, message.host)) {
        ++taken_;
      } else {
        ledger_.Forget(message.address);
      }
      break;
    case Verdict::kLift: target_.LiftFromFleet(message.address); break;
    case Verdict::kFull: ++full_; break;
    case Verdict::kRenewed:
    case Verdict::kStale: break;
  }
}

void Fleet::ArmExpiry() {
  itimerspec when{};
  if (const std::optional<std::int64_t> end = ledger_.NextEnd()) {
    when.it_value.tv_sec = std::max<std::int64_t>(*end, 1);
  }
  ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void Fleet::BanMade(const platform::IpAddress& address, BanKind kind, std::int64_t holdSeconds,
                    std::int64_t now) {
  if (!IsBannable(address)) return;
  link_->Publish(
      {address, now, std::clamp<std::int64_t>(holdSeconds, 1, kLongestHoldSeconds), settings_.name, kind});
}

void Fleet::LiftEverywhere(const platform::IpAddress& address, std::int64_t now) {
  if (!IsBannable(address)) return;
  ledger_.Forget(address);
  link_->Publish({address, now, 0, settings_.name, BanKind::kLifted});
}

FleetStatus Fleet::Status() const {
  FleetStatus status;
  status.connected = state_.connected;
  status.server = state_.server;
  status.fault = state_.fault;
  status.held = ledger_.Held();
  status.taken = taken_;
  status.malformed = inbox_.Malformed();
  status.dropped = full_;
  status.published = link_->Published();
  status.unpublished = link_->Waiting();
  return status;
}

}  // namespace fleet
