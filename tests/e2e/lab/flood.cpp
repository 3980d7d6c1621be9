#include "flood.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace e2e {

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

Endpoint Endpoint::Parse(const std::string& text) {
  Endpoint e;
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("no port in " + text);
  const auto port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1)));
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&e.addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6->sin6_addr) != 1)
      throw std::invalid_argument("bad address " + text);
    e.len = sizeof(sockaddr_in6);
    return e;
  }
  return V4(host, port);
}

Endpoint Endpoint::V4(const std::string& address, std::uint16_t port) {
  Endpoint e;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&e.addr);
  a4->sin_family = AF_INET;
  a4->sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a4->sin_addr) != 1)
    throw std::invalid_argument("bad address " + address);
  e.len = sizeof(sockaddr_in);
  return e;
}

Endpoint Endpoint::Of(const std::string& address, std::uint16_t port) {
  if (address.find(':') == std::string::npos) return V4(address, port);
  return Parse("[" + address + "]:" + std::to_string(port));
}

Flood::Flood() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) throw std::runtime_error("epoll_create1: " + std::string(std::strerror(errno)));
}

Flood::~Flood() {
  for (auto& c : conns_)
    if (c.fd >= 0) close(c.fd);
  close(epoll_);
}

void Flood::Open(const std::vector<std::string>& sources, const Endpoint& target, int count, int in_flight) {
  Prepare(sources, target, count, in_flight);
  StartPending();
}

void Flood::Prepare(const std::vector<std::string>& sources, const Endpoint& target, int count,
                    int in_flight) {
  target_ = target;
  in_flight_ = in_flight;
  // Sockets are made and bound here, in the caller's namespace; the connects that Pump
  // starts later may run on any thread.
  for (int i = 0; i < count; ++i) Add(sources[static_cast<std::size_t>(i) % sources.size()]);
}

void Flood::Add(const std::string& source) {
  Connection c;
  c.source = source;
  c.fd = socket(target_.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  const Endpoint from = Endpoint::Of(c.source, 0);
  if (bind(c.fd, reinterpret_cast<const sockaddr*>(&from.addr), from.len) != 0) {
    const int err = errno;
    close(c.fd);
    throw std::runtime_error("bind " + c.source + ": " + std::strerror(err));
  }
  sockaddr_in6 bound{};  // sin_port lies where sin6_port does
  socklen_t len = sizeof bound;
  getsockname(c.fd, reinterpret_cast<sockaddr*>(&bound), &len);
  c.local_port = ntohs(bound.sin6_port);
  conns_.push_back(c);
}

void Flood::SetHandshakeTimeout(int ms) { handshake_timeout_ns_ = std::int64_t{ms} * 1'000'000; }

void Flood::SetAnswerTimeout(int ms) { answer_timeout_ns_ = std::int64_t{ms} * 1'000'000; }

void Flood::SetReconnect(bool on) { reconnect_ = on; }

void Flood::StartPending() {
  // Connections are added only here, never while a reference into conns_ is held.
  for (const std::string& source : respawn_) Add(source);
  respawn_.clear();
  while (next_ < conns_.size() && waiting_ < in_flight_) {
    const std::size_t index = next_++;
    Connection& c = conns_[index];
    c.started_ns = NowNs();
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u64 = index;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
    ++waiting_;
    if (connect(c.fd, reinterpret_cast<const sockaddr*>(&target_.addr), target_.len) != 0 &&
        errno != EINPROGRESS) {
      --waiting_;
      Finish(index, End::kFailed, errno);
    }
  }
}

void Flood::Pump(int timeout_ms) {
  epoll_event events[256];
  const int n = epoll_wait(epoll_, events, 256, timeout_ms);
  for (int i = 0; i < n; ++i) Handle(events[i].data.u64, events[i].events);
  if (handshake_timeout_ns_ > 0) GiveUpSlowHandshakes();
  if (answer_timeout_ns_ > 0) GiveUpUnanswered();
  StartPending();
}

// Connections start in index order, so the handshakes to give up on lead the started ones.
void Flood::GiveUpSlowHandshakes() {
  const std::int64_t now = NowNs();
  for (; handshakes_from_ < next_; ++handshakes_from_) {
    const Connection& c = conns_[handshakes_from_];
    if (c.fd < 0 || c.established_ns >= 0) continue;
    if (now - c.started_ns <= handshake_timeout_ns_) break;
    --waiting_;
    Finish(handshakes_from_, End::kFailed, ETIMEDOUT);
  }
}

void Flood::GiveUpUnanswered() {
  const std::int64_t now = NowNs();
  while (answers_from_ < next_ && (conns_[answers_from_].fd < 0 || conns_[answers_from_].answered_ns >= 0))
    ++answers_from_;
  for (std::size_t i = answers_from_; i < next_; ++i) {
    const Connection& c = conns_[i];
    if (c.fd >= 0 && c.established_ns >= 0 && c.answered_ns < 0 &&
        now - c.established_ns > answer_timeout_ns_)
      Finish(i, End::kFailed, ETIMEDOUT);
  }
}

bool Flood::PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const std::int64_t deadline = NowNs() + std::int64_t{timeout_ms} * 1'000'000;
  while (!done()) {
    const std::int64_t left_ms = (deadline - NowNs()) / 1'000'000;
    if (left_ms <= 0) return done();
    Pump(static_cast<int>(std::min<std::int64_t>(left_ms, 20)));
  }
  return true;
}

void Flood::Handle(std::size_t index, std::uint32_t events) {
  Connection& c = conns_[index];
  if (c.fd < 0) return;
  int err = 0;
  socklen_t len = sizeof err;
  if (c.established_ns < 0) {
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    --waiting_;
    if (err != 0 || (events & EPOLLOUT) == 0) {
      Finish(index, err == ECONNRESET ? End::kReset : End::kFailed, err);
      return;
    }
    c.established_ns = NowNs();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = index;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    // A byte of our own: a server side that was dropped before the handshake finished
    // answers it with a reset, so every cut shows at this end. A reset that is already
    // here is reported by this send, and only once: a later read would see a plain end.
    if (send(c.fd, "x", 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN)
      Finish(index, errno == ECONNRESET || errno == EPIPE ? End::kReset : End::kFailed, errno);
    return;
  }
  char buf[512];
  for (;;) {
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (c.answered_ns < 0) c.answered_ns = NowNs();
      continue;
    }
    if (n == 0) {
      Finish(index, End::kClosed);
    } else if (errno != EAGAIN && errno != EINTR) {
      Finish(index, errno == ECONNRESET ? End::kReset : End::kFailed, errno);
    } else if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
      getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      Finish(index, err == ECONNRESET ? End::kReset : End::kFailed, err);
    }
    return;
  }
}

void Flood::Finish(std::size_t index, End end, int error) {
  Connection& c = conns_[index];
  c.ended_ns = NowNs();
  c.end = end;
  c.error = error;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  c.fd = -1;
  if (reconnect_ && (end == End::kReset || end == End::kFailed)) respawn_.push_back(c.source);
}

void Flood::Touch() {
  for (std::size_t i = 0; i < conns_.size(); ++i) {
    Connection& c = conns_[i];
    if (c.fd < 0 || c.established_ns < 0) continue;
    if (send(c.fd, "x", 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN)
      Finish(i, errno == ECONNRESET || errno == EPIPE ? End::kReset : End::kFailed, errno);
  }
}

int Flood::Count(End end) const {
  int n = 0;
  for (const auto& c : conns_) n += c.end == end ? 1 : 0;
  return n;
}

int Flood::Established() const {
  int n = 0;
  for (const auto& c : conns_) n += c.established_ns >= 0 ? 1 : 0;
  return n;
}

int Flood::Open() const {
  int n = 0;
  for (const auto& c : conns_) n += c.established_ns >= 0 && c.end == End::kNone ? 1 : 0;
  return n;
}

bool Flood::Settled() const { return next_ == conns_.size() && waiting_ == 0; }

std::vector<double> LivesUnderBan(const std::vector<Connection>& connections) {
  std::map<std::string, std::int64_t> banned;
  for (const auto& c : connections) {
    if (c.end != End::kReset) continue;
    const auto [at, first] = banned.try_emplace(c.source, c.ended_ns);
    if (!first) at->second = std::min(at->second, c.ended_ns);
  }
  std::vector<double> lives;
  for (const auto& c : connections) {
    const auto ban = banned.find(c.source);
    if (c.answered_ns < 0 || c.ended_ns < 0 || ban == banned.end()) continue;
    lives.push_back(static_cast<double>(c.ended_ns - std::max(c.established_ns, ban->second)) / 1e6);
  }
  std::sort(lives.begin(), lives.end());
  return lives;
}

namespace {

constexpr const char* kEndNames[] = {"open", "reset", "failed", "closed"};

}  // namespace

std::string RecordLine(std::size_t index, const Connection& c) {
  char line[256];
  std::snprintf(line, sizeof line, "%zu %s %u %lld %lld %lld %lld %s", index, c.source.c_str(), c.local_port,
                static_cast<long long>(c.started_ns), static_cast<long long>(c.established_ns),
                static_cast<long long>(c.answered_ns), static_cast<long long>(c.ended_ns),
                kEndNames[static_cast<int>(c.end)]);
  return line;
}

std::vector<Connection> ReadRecords(const std::string& text) {
  std::vector<Connection> records;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::size_t index = 0;
    unsigned port = 0;
    long long started = 0, established = 0, answered = 0, ended = 0;
    std::string source, end;
    if (!(fields >> index >> source >> port >> started >> established >> answered >> ended >> end)) continue;
    Connection c;
    c.source = source;
    c.local_port = static_cast<std::uint16_t>(port);
    c.started_ns = started;
    c.established_ns = established;
    c.answered_ns = answered;
    c.ended_ns = ended;
    const auto* name = std::find(std::begin(kEndNames), std::end(kEndNames), end);
    if (name == std::end(kEndNames)) continue;
    c.end = static_cast<End>(name - std::begin(kEndNames));
    records.push_back(c);
  }
  return records;
}

}  // namespace e2e
