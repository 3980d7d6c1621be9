#pragma once
// Network namespaces for whole-program runs: a server namespace with a bridge, and an
// attacker and a user namespace joined to it by veth pairs. Nothing here routes out of
// the namespaces: there are no default routes, only the one on-link /24.
#include <sys/types.h>

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Runs argv (searched in PATH) to its end, standard input fed from `input`.
// Throws std::runtime_error with the command's output when it exits non-zero.
void Run(const std::vector<std::string>& argv, const std::string& input = {});

// Deletes the namespaces named <tag>-<pid>-... whose pid no longer runs: a run killed by a
// timeout never reaches its destructors.
void DeleteLeftovers(const std::string& tag);

// One named namespace (`ip netns`), its loopback up; deleted on destruction. `made_in`
// names the namespace it is created from (the host's when empty).
class Netns {
 public:
  explicit Netns(std::string name, const std::string& made_in = {});
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& name() const { return name_; }
  // `ip -n <name> args...`
  void Ip(const std::vector<std::string>& args) const;

 private:
  std::string name_;
};

// Runs fn on a thread that has entered the named namespace; sockets fn creates stay there.
template <class F>
void InNetns(const std::string& name, F&& fn);
void EnterNetns(const std::string& name);  // the calling thread only

// The three namespaces of one run, on 10.200.<subnet>.0/24: the server holds the
// bridge (.1), the attacker's interface .2, the user's .3. They are made from a fourth
// namespace that gives them TCP hash tables of their own: by default every namespace
// shares the host's, so each dump of a namespace's table walks every socket of the host
// (tens of thousands of TIME_WAIT sockets of unrelated work at times), and timings and
// costs measured here would depend on whatever else the machine is doing.
class Lab {
 public:
  // `tag` makes the names unique together with this process's id; leftovers of earlier
  // runs whose process is gone are deleted first.
  Lab(const std::string& tag, int subnet);
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  std::string Address(int host) const;  // 10.200.<subnet>.<host>
  std::string ServerAddress() const { return Address(1); }
  std::string AttackerAddress() const { return Address(2); }
  std::string UserAddress() const { return Address(3); }
  // Adds hosts first .. first + count - 1 to the attacker's interface.
  void AddAttackerAddresses(int first, int count) const;
  // More attacker addresses than a /24 holds: `count` of them on 10.201.0.0/16 (the server
  // takes 10.201.0.1 on its bridge), returned in order; `from` of them added before.
  std::vector<std::string> AddWideAttackerAddresses(int count, int from = 0) const;

  // IPv6 on the same link, with ULA addresses: the attacker in fd96:<subnet>:0:a::/64 (its
  // first address ::2), the user in fd96:<subnet>:0:b::/64 (::3), the server ::1 in both.
  void AddIpv6() const;
  std::string Address6(char net, int host) const;  // fd96:<subnet>:0:<net>::<host, in hex>
  std::string ServerAddress6(char net) const { return Address6(net, 1); }
  std::string AttackerAddress6() const { return Address6('a', 2); }
  std::string UserAddress6() const { return Address6('b', 3); }
  // Adds `count` more addresses of the attacker's /64 to its interface, from host `first`.
  std::vector<std::string> AddAttackerAddresses6(int first, int count) const;

  // The namespace the other three are made from: loopback alone, a host that is offline.
  Netns& home() { return *home_; }
  Netns& server() { return *server_; }
  Netns& attacker() { return *attacker_; }
  Netns& user() { return *user_; }

 private:
  int subnet_;
  std::unique_ptr<Netns> home_;
  std::unique_ptr<Netns> server_;
  std::unique_ptr<Netns> attacker_;
  std::unique_ptr<Netns> user_;
};

// A child process started inside a namespace, its output sent to two files. Killed (and
// reaped) on destruction; it also dies with the process that started it.
class Process {
 public:
  Process(const std::string& netns, const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& out_path, const std::string& err_path);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  // Sends sig and waits up to timeout_ms; then SIGKILL. Returns the wait status.
  int Stop(int sig, int timeout_ms);
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// What a command wrote, and its exit status (-1 when it did not exit).
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs argv (searched in PATH) to its end with `env` alone, in the calling thread's
// namespace; its output goes through files in `scratch`.
CommandRun RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& scratch);

// Reads the whole file; the empty text when it cannot be read.
std::string ReadFile(const std::string& path);
// Waits until the file holds `text`, up to timeout_ms.
bool WaitForText(const std::string& path, const std::string& text, int timeout_ms);
// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

template <class F>
void InNetns(const std::string& name, F&& fn) {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      EnterNetns(name);
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace e2e
