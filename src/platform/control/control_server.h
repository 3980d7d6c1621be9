#pragma once
// The guard's end of the control socket: a Unix stream socket where the installation's
// administrators send one request a line and get one reply a line. It never blocks and never
// grows without bound, whatever a client does: every descriptor is non-blocking, a request
// line and a reply have a size cap, the connections a cap on their number, and each has a
// deadline for its request and for its reply. It keeps no thread: the caller waits on
// Descriptor() (readable whenever there is work) and calls Serve().
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/control/peer_admission.h"

namespace platform {

class ControlServer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t connections = 16;
    std::size_t requestBytes = 4096;  // a request line, its newline included
    std::size_t replyBytes = 8U << 20U;
    // From a connection's start, or its last reply sent, to its next request received; and
    // from a request to its reply taken in full by the client.
    std::chrono::milliseconds timeout{5000};
  };

  // The fixed replies the server gives on its own, each one line without its newline.
  struct Replies {
    std::function<std::string(const PeerCredentials&)> refused;  // a peer the rule does not admit
    std::string busy;                                            // every connection in use
    std::string requestTooLong;                                  // no newline within the cap
    std::string replyTooLong;                                    // the answer passes its cap
  };

  // `answer` takes a request line (without its newline) and gives its reply line; it runs on
  // the caller's thread, inside Serve.
  using Answer = std::function<std::string(std::string_view request)>;

  ControlServer(PeerRule rule, Answer answer, Replies replies, Limits limits);
  ControlServer(PeerRule rule, Answer answer, Replies replies);
  // Stops.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens at `path`: the socket gets mode 0660 and the rule's group (or, where this process
  // may not give it that group, mode 0666, the peer check alone then keeping others out). A
  // stale socket there (one nobody listens at) is replaced. Returns 0, or an errno value:
  // EADDRINUSE when a server already answers at `path`, EEXIST when something other than a
  // socket stands there, ENAMETOOLONG for a path a socket address cannot hold.
  int Listen(const std::string& path);
  const std::string& Path() const { return path_; }
  // Closes every connection and the socket, and removes the socket this server made: the
  // program's end, which runs no destructors.
  void Stop();

  // Readable whenever Serve has something to do; -1 before Listen.
  int Descriptor() const;
  // Does what is ready without waiting: accepts, reads, answers, writes, and closes the
  // connections whose deadline has passed at `now`.
  void Serve(Clock::time_point now);
  // Time from `now` to the earliest deadline of an open connection (zero when one has
  // passed), or -1 ms with none open: Serve must run by then even if nothing is readable.
  std::chrono::milliseconds TimeToNextDeadline(Clock::time_point now) const;
  std::size_t OpenConnections() const;

 private:
  struct Connection;
  void AcceptWaiting(Clock::time_point now);
  // Closes the connections whose client has gone with no request left to answer, which
  // Read would close once it came to them; whether any was.
  bool DropGone();
  void Read(Connection& connection, Clock::time_point now);
  void Write(Connection& connection, Clock::time_point now);
  void Queue(Connection& connection, std::string reply, Clock::time_point now);
  void Watch(const Connection& connection) const;
  void Close(int fd);

  const PeerRule rule_;
  const Answer answer_;
  const Replies replies_;
  const Limits limits_;
  std::string path_;
  int listen_ = -1;
  int epoll_ = -1;
  struct Table;
  std::unique_ptr<Table> connections_;
};

}  // namespace platform
