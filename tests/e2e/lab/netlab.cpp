#include "netlab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {
namespace {

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

constexpr const char* kNetnsDir = "/run/netns/";

}  // namespace

void DeleteLeftovers(const std::string& tag) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(tag + "-", 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + tag.size() + 1, nullptr, 10);
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    try {
      Run({"ip", "netns", "del", name});
    } catch (const std::exception&) {
      // Another run may be deleting the same leftover.
    }
  }
}

CommandRun RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& scratch) {
  const std::string out = scratch + "/command.out";
  const std::string err = scratch + "/command.err";
  const pid_t child = fork();
  if (child == 0) {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr ||
        std::freopen(err.c_str(), "w", stderr) == nullptr)
      _exit(127);
    auto args = ArgvOf(argv);
    auto vars = ArgvOf(env);
    execvpe(args[0], args.data(), vars.data());
    _exit(127);
  }
  int status = 0;
  CommandRun run;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

void Run(const std::vector<std::string>& argv, const std::string& input) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  pid_t pid = -1;
  auto args = ArgvOf(argv);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error(Joined(argv) + ": " + std::strerror(rc));
  }
  std::string output;
  // Small inputs only (an `ip -batch` script): the pipe buffer holds them whole.
  if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0)
    output = "(input not written: " + std::string(std::strerror(errno)) + ") ";
  close(in_pipe[1]);
  char buf[4096];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(Joined(argv) + " failed: " + output);
}

Netns::Netns(std::string name, const std::string& made_in) : name_(std::move(name)) {
  if (made_in.empty())
    Run({"ip", "netns", "add", name_});
  else
    InNetns(made_in, [&] { Run({"ip", "netns", "add", name_}); });
  Ip({"link", "set", "lo", "up"});
}

Netns::~Netns() {
  try {
    Run({"ip", "netns", "del", name_});
  } catch (const std::exception&) {
    // Nothing more can be done from a destructor; the next run deletes the leftover.
  }
}

void Netns::Ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip", "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  Run(argv);
}

void EnterNetns(const std::string& name) {
  const int fd = open((kNetnsDir + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open netns " + name + ": " + std::strerror(errno));
  const int rc = setns(fd, CLONE_NEWNET);
  const int err = errno;
  close(fd);
  if (rc != 0) throw std::runtime_error("setns " + name + ": " + std::strerror(err));
}

Lab::Lab(const std::string& tag, int subnet) : subnet_(subnet) {
  static int serial = 0;
  DeleteLeftovers(tag);
  const std::string base = tag + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  home_ = std::make_unique<Netns>(base + "h");
  // Read by the kernel from the namespace of the process that makes a new one; kernels
  // before 6.1 lack it, and their namespaces share the host's table.
  InNetns(home_->name(), [] { std::ofstream("/proc/sys/net/ipv4/tcp_child_ehash_entries") << 65536; });
  server_ = std::make_unique<Netns>(base + "s", home_->name());
  attacker_ = std::make_unique<Netns>(base + "a", home_->name());
  user_ = std::make_unique<Netns>(base + "u", home_->name());

  server_->Ip({"link", "add", "br0", "type", "bridge"});
  server_->Ip({"addr", "add", ServerAddress() + "/24", "dev", "br0"});
  server_->Ip({"link", "set", "br0", "up"});
  const std::pair<Netns*, std::string> peers[] = {{attacker_.get(), AttackerAddress()},
                                                  {user_.get(), UserAddress()}};
  int port = 0;
  for (const auto& [peer, address] : peers) {
    // Both ends are made inside our namespaces, so their names never meet the host's.
    const std::string side = "p" + std::to_string(port++);
    server_->Ip({"link", "add", side, "type", "veth", "peer", "name", "eth0", "netns", peer->name()});
    server_->Ip({"link", "set", side, "master", "br0", "up"});
    peer->Ip({"addr", "add", address + "/24", "dev", "eth0"});
    peer->Ip({"link", "set", "eth0", "up"});
  }
}

std::string Lab::Address6(char net, int host) const {
  char text[64];
  std::snprintf(text, sizeof text, "fd96:%x:0:%c::%x", subnet_, net, host);
  return text;
}

// nodad: an address is usable at once, not after duplicate address detection's second.
void Lab::AddIpv6() const {
  server_->Ip({"addr", "add", ServerAddress6('a') + "/64", "dev", "br0", "nodad"});
  server_->Ip({"addr", "add", ServerAddress6('b') + "/64", "dev", "br0", "nodad"});
  attacker_->Ip({"addr", "add", AttackerAddress6() + "/64", "dev", "eth0", "nodad"});
  user_->Ip({"addr", "add", UserAddress6() + "/64", "dev", "eth0", "nodad"});
}

std::vector<std::string> Lab::AddAttackerAddresses6(int first, int count) const {
  std::vector<std::string> addresses;
  std::string script;
  for (int h = first; h < first + count; ++h) {
    addresses.push_back(Address6('a', h));
    script += "addr add " + addresses.back() + "/64 dev eth0 nodad\n";
  }
  Run({"ip", "-n", attacker_->name(), "-batch", "-"}, script);
  return addresses;
}

std::string Lab::Address(int host) const {
  return "10.200." + std::to_string(subnet_) + "." + std::to_string(host);
}

void Lab::AddAttackerAddresses(int first, int count) const {
  std::string script;
  for (int h = first; h < first + count; ++h) script += "addr add " + Address(h) + "/24 dev eth0\n";
  Run({"ip", "-n", attacker_->name(), "-batch", "-"}, script);
}

std::vector<std::string> Lab::AddWideAttackerAddresses(int count, int from) const {
  if (from == 0) server_->Ip({"addr", "add", "10.201.0.1/16", "dev", "br0"});
  std::vector<std::string> addresses;
  std::string script;
  for (int i = from; i < from + count; ++i) {
    addresses.push_back("10.201." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
    script += "addr add " + addresses.back() + "/16 dev eth0\n";
  }
  Run({"ip", "-n", attacker_->name(), "-batch", "-"}, script);
  return addresses;
}

Process::Process(const std::string& netns, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const std::string& out_path,
                 const std::string& err_path) {
  // Everything the child needs is made before fork: after it only system calls run.
  const std::string ns_path = kNetnsDir + netns;
  auto args = ArgvOf(argv);
  auto envp = ArgvOf(env);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    const int ns = open(ns_path.c_str(), O_RDONLY);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(125);
    close(ns);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(124);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
}

Process::~Process() {
  if (!reaped_) Stop(SIGKILL, 5000);
}

bool Process::Running() {
  if (reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

int Process::Stop(int sig, int timeout_ms) {
  if (!Running()) return status_;
  kill(pid_, sig);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Running() && std::chrono::steady_clock::now() < deadline) usleep(5000);
  if (!reaped_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status_;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WaitForText(const std::string& path, const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    usleep(10000);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace e2e
