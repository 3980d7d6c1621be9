#pragma once
// Many TCP connections from given source addresses to one server, and what became of each:
// established, reset by the other end, refused, or closed in order. Times are
// CLOCK_MONOTONIC nanoseconds, shared by every namespace of the machine.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

std::int64_t NowNs();

// An IPv4 or IPv6 address and port, parsed from "10.0.0.1:80" or "[::]:80".
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  static Endpoint Parse(const std::string& text);
  static Endpoint V4(const std::string& address, std::uint16_t port);
  // `address` of either family: an IPv6 one when it holds a ':'.
  static Endpoint Of(const std::string& address, std::uint16_t port);
};

// kFailed: the handshake did not complete (refused, timed out); kClosed: an orderly end.
enum class End { kNone, kReset, kFailed, kClosed };

struct Connection {
  int fd = -1;
  std::string source;
  std::uint16_t local_port = 0;
  std::int64_t started_ns = 0;
  std::int64_t established_ns = -1;
  std::int64_t answered_ns = -1;  // the server's first byte back
  std::int64_t ended_ns = -1;
  End end = End::kNone;
  int error = 0;  // the errno it ended with, if any
};

class Flood {
 public:
  Flood();
  ~Flood();
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // Starts `count` connections to `target`, taking the sources (addresses of its family) in
  // turn; at most
  // `in_flight` handshakes wait at once, the rest start as those finish (Pump). The
  // sockets are made at once, in the calling thread's network namespace.
  void Open(const std::vector<std::string>& sources, const Endpoint& target, int count, int in_flight = 256);
  // Open in two steps: the sockets made and bound, then the handshakes begun, so that
  // floods of several processes can start together.
  void Prepare(const std::vector<std::string>& sources, const Endpoint& target, int count,
               int in_flight = 256);
  void Start() { StartPending(); }
  // Handles the sockets' events for at most timeout_ms.
  void Pump(int timeout_ms);
  // Pumps until done() holds or timeout_ms pass; returns done().
  bool PumpUntil(const std::function<bool()>& done, int timeout_ms);
  // Sends one byte on each open connection: one whose server side is gone answers with a
  // reset, which the next Pump records.
  void Touch();

  // Gives up a handshake that has not completed within `ms` (kFailed, ETIMEDOUT): a
  // dropped SYN is otherwise retried by the kernel for minutes. 0: never.
  void SetHandshakeTimeout(int ms);
  // Gives up a connection the server has not answered within `ms` of its handshake
  // (kFailed, ETIMEDOUT). A firewall that starts dropping an address between its SYN-ACK
  // and its last ACK leaves the client side established and the server with nothing: no
  // reset ever comes. 0: never.
  void SetAnswerTimeout(int ms);
  // As an attacker who adapts would: from now on every connection that is reset or whose
  // handshake fails is replaced at once by a new one from the same source. The new
  // sockets are made in the network namespace of the thread that pumps.
  void SetReconnect(bool on);

  const std::vector<Connection>& connections() const { return conns_; }
  int Count(End end) const;
  int Established() const;  // handshakes completed, whatever came after
  int Open() const;         // established and not ended
  bool Settled() const;     // every connection started, and each open or ended

 private:
  void StartPending();
  void Handle(std::size_t index, std::uint32_t events);
  void Finish(std::size_t index, End end, int error = 0);
  // A new connection from `source`, to be started by the next StartPending.
  void Add(const std::string& source);
  void GiveUpSlowHandshakes();
  void GiveUpUnanswered();

  int epoll_ = -1;
  std::vector<Connection> conns_;
  Endpoint target_;
  std::size_t next_ = 0;  // conns_[next_] is the next to start
  int waiting_ = 0;       // handshakes in progress
  int in_flight_ = 0;
  std::int64_t handshake_timeout_ns_ = 0;  // 0: none
  bool reconnect_ = false;
  std::vector<std::string> respawn_;  // sources to reconnect from
  std::int64_t answer_timeout_ns_ = 0;
  std::size_t handshakes_from_ = 0;
  std::size_t answers_from_ = 0;  // every connection before it was answered or has ended   // no handshake
                                  // before it is still to give up on
};

// How long each connection of `flood` that the server answered stood once its address was
// banned, in ms, sorted: from its handshake, or from the first reset any connection of its
// address saw if that came later (a connection opened before the address reached the
// maximum was an ordinary one until then). Connections of addresses never cut, and those
// the server never answered (it holds nothing of them), are left out.
std::vector<double> LivesUnderBan(const std::vector<Connection>& connections);
inline std::vector<double> LivesUnderBan(const Flood& flood) { return LivesUnderBan(flood.connections()); }

// A connection's record as one line of text, as e2e-flood reports it ("index source
// localport started established answered ended end"; times -1 when they did not happen,
// end one of open, reset, failed, closed), and the records of such lines back (other lines
// are passed over).
std::string RecordLine(std::size_t index, const Connection& c);
std::vector<Connection> ReadRecords(const std::string& text);

}  // namespace e2e
