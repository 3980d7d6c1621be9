#include "platform/control/control_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

constexpr int kBacklog = 64;
// Accepted in one Serve at most: a storm of connects cannot hold the caller's thread.
constexpr int kAcceptsPerServe = 64;
constexpr int kEventsPerServe = 64;

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Whether a server accepts connections at `address` now; a full backlog counts as one.
bool SomeoneListens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;
  const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(probe);
  return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

// One line, as much of it as the socket takes now: for a client that is sent away at once.
void SendAndForget(int fd, const std::string& line) {
  const std::string bytes = line + "\n";
  [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct ControlServer::Connection {
  int fd = -1;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  Clock::time_point deadline;
  bool closeAfterReply = false;

  bool Replying() const { return sent < out.size(); }
  bool HasRequest() const { return in.find('\n') != std::string::npos; }
};

struct ControlServer::Table {
  std::unordered_map<int, Connection> byFd;
};

ControlServer::ControlServer(PeerRule rule, Answer answer, Replies replies, Limits limits)
    : rule_(rule),
      answer_(std::move(answer)),
      replies_(std::move(replies)),
      limits_(limits),
      connections_(std::make_unique<Table>()) {}

ControlServer::ControlServer(PeerRule rule, Answer answer, Replies replies)
    : ControlServer(rule, std::move(answer), std::move(replies), Limits{}) {}

ControlServer::~ControlServer() { Stop(); }

void ControlServer::Stop() {
  for (auto& [fd, connection] : connections_->byFd) ::close(fd);
  connections_->byFd.clear();
  if (listen_ >= 0) {
    ::close(listen_);
    ::unlink(path_.c_str());
    listen_ = -1;
  }
  if (epoll_ >= 0) ::close(epoll_);
  epoll_ = -1;
}

int ControlServer::Listen(const std::string& path) {
  sockaddr_un address{};
  if (!FillAddress(path, address)) return ENAMETOOLONG;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const auto fail = [fd](int error) {
    ::close(fd);
    return error;
  };
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (::bind(fd, raw, sizeof address) != 0) {
    if (errno != EADDRINUSE) return fail(errno);
    // A socket left by a copy that ended without removing it, or one another server uses.
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0) return fail(errno);
    if (!S_ISSOCK(there.st_mode)) return fail(EEXIST);
    if (SomeoneListens(address)) return fail(EADDRINUSE);
    if (::unlink(path.c_str()) != 0 || ::bind(fd, raw, sizeof address) != 0) return fail(errno);
  }
  // Nobody can connect before listen(), so the mode is set before anyone could use the
  // socket with the one bind gave it.
  const mode_t mode =
      ::chown(path.c_str(), static_cast<uid_t>(-1), rule_.installationGroup) == 0 ? 0660 : 0666;
  if (::chmod(path.c_str(), mode) != 0 || ::listen(fd, kBacklog) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail(error);
  }
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.fd = fd;
  if (epoll < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch) != 0) {
    const int error = errno;
    if (epoll >= 0) ::close(epoll);
    ::unlink(path.c_str());
    return fail(error);
  }
  listen_ = fd;
  epoll_ = epoll;
  path_ = path;
  return 0;
}

int ControlServer::Descriptor() const { return epoll_; }

std::size_t ControlServer::OpenConnections() const { return connections_->byFd.size(); }

void ControlServer::Serve(Clock::time_point now) {
  if (epoll_ < 0) return;
  epoll_event events[kEventsPerServe];
  const int ready = ::epoll_wait(epoll_, events, kEventsPerServe, 0);
  for (int i = 0; i < ready; ++i) {
    const int fd = events[i].data.fd;
    if (fd == listen_) {
      AcceptWaiting(now);
      continue;
    }
    const auto found = connections_->byFd.find(fd);
    if (found == connections_->byFd.end()) continue;
    Connection& connection = found->second;
    if (connection.Replying()) {
      Write(connection, now);
    } else {
      Read(connection, now);
    }
  }
  // A request that came in the same read as the one before it is answered now, one a
  // connection a Serve, so that a client sending many cannot hold the thread.
  std::vector<int> waiting;
  for (const auto& [fd, connection] : connections_->byFd) {
    if (!connection.Replying() && connection.HasRequest()) waiting.push_back(fd);
  }
  for (const int fd : waiting) {
    const auto found = connections_->byFd.find(fd);
    if (found != connections_->byFd.end()) Read(found->second, now);
  }
  std::vector<int> late;
  for (const auto& [fd, connection] : connections_->byFd) {
    if (connection.deadline <= now) late.push_back(fd);
  }
  for (const int fd : late) Close(fd);
}

std::chrono::milliseconds ControlServer::TimeToNextDeadline(Clock::time_point now) const {
  if (connections_->byFd.empty()) return std::chrono::milliseconds(-1);
  auto next = Clock::time_point::max();
  for (const auto& [fd, connection] : connections_->byFd) {
    if (!connection.Replying() && connection.HasRequest()) return std::chrono::milliseconds(0);
    next = std::min(next, connection.deadline);
  }
  if (next <= now) return std::chrono::milliseconds(0);
  // Rounded up: woken a little late rather than early, before the deadline has passed.
  return std::chrono::ceil<std::chrono::milliseconds>(next - now);
}

void ControlServer::AcceptWaiting(Clock::time_point now) {
  // Clients that connect and leave at once fill the slots until their ends are read: the
  // slots they hold are taken back before a client is told the server is busy, for as long
  // as that frees any.
  bool mayDrop = true;
  for (int accepted = 0; accepted < kAcceptsPerServe; ++accepted) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::optional<PeerCredentials> peer = ReadPeerCredentials(fd);
    if (!peer) {
      ::close(fd);
      continue;
    }
    if (!Admits(rule_, *peer)) {
      if (replies_.refused) SendAndForget(fd, replies_.refused(*peer));
      ::close(fd);
      continue;
    }
    if (connections_->byFd.size() >= limits_.connections && mayDrop) mayDrop = DropGone();
    if (connections_->byFd.size() >= limits_.connections) {
      SendAndForget(fd, replies_.busy);
      ::close(fd);
      continue;
    }
    Connection& connection = connections_->byFd[fd];
    connection.fd = fd;
    connection.deadline = now + limits_.timeout;
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &watch) != 0) Close(fd);
  }
}

bool ControlServer::DropGone() {
  std::vector<int> gone;
  for (const auto& [fd, connection] : connections_->byFd) {
    char byte;
    if (!connection.Replying() && !connection.HasRequest() &&
        ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
      gone.push_back(fd);
  }
  for (const int fd : gone) Close(fd);
  return !gone.empty();
}

void ControlServer::Read(Connection& connection, Clock::time_point now) {
  char bytes[4096];
  for (;;) {
    if (const std::size_t newline = connection.in.find('\n'); newline != std::string::npos) {
      std::string line = connection.in.substr(0, newline);
      connection.in.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Queue(connection, answer_(line), now);
      return;
    }
    if (connection.in.size() >= limits_.requestBytes) {
      connection.in = std::string();
      connection.closeAfterReply = true;
      Queue(connection, replies_.requestTooLong, now);
      return;
    }
    const std::size_t room = std::min(sizeof bytes, limits_.requestBytes - connection.in.size());
    const ssize_t got = ::recv(connection.fd, bytes, room, MSG_DONTWAIT);
    if (got > 0) {
      connection.in.append(bytes, static_cast<std::size_t>(got));
      continue;
    }
    // The client is gone (a request cut short goes with it), or its socket failed.
    if (got == 0 || !WouldBlock(errno)) Close(connection.fd);
    return;
  }
}

void ControlServer::Queue(Connection& connection, std::string reply, Clock::time_point now) {
  if (reply.size() + 1 > limits_.replyBytes) reply = replies_.replyTooLong;
  connection.out = std::move(reply);
  connection.out.push_back('\n');
  connection.sent = 0;
  connection.deadline = now + limits_.timeout;
  Write(connection, now);
}

void ControlServer::Write(Connection& connection, Clock::time_point now) {
  const int fd = connection.fd;
  while (connection.Replying()) {
    const ssize_t sent = ::send(fd, connection.out.data() + connection.sent,
                                connection.out.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      connection.sent += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && WouldBlock(errno)) {
      Watch(connection);
      return;
    }
    Close(fd);
    return;
  }
  if (connection.closeAfterReply) {
    Close(fd);
    return;
  }
  // Sent in full: its memory goes, and the next request has a time of its own.
  connection.out = std::string();
  connection.sent = 0;
  connection.deadline = now + limits_.timeout;
  Watch(connection);
}

void ControlServer::Watch(const Connection& connection) const {
  epoll_event watch{};
  watch.events = connection.Replying() ? EPOLLOUT : EPOLLIN;
  watch.data.fd = connection.fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &watch);
}

void ControlServer::Close(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  connections_->byFd.erase(fd);
}

}  // namespace platform
