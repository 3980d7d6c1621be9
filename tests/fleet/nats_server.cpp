#include "nats_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/own_netns.h"

namespace fleet_test {
namespace {

bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

}  // namespace

NatsServer::NatsServer(std::string name, int port, std::string config)
    : name_(std::move(name)), port_(port), config_(std::move(config)) {
  folder_.Write("server.conf", "server_name: " + name_ + "\nlisten: 127.0.0.1:" + std::to_string(port_) +
                                   "\njetstream { store_dir: \"" + folder_.File("store") + "\" }\n" +
                                   config_);
}

NatsServer::~NatsServer() { Stop(); }

void NatsServer::Start() {
  const std::string conf = folder_.File("server.conf");
  const std::string log = folder_.File("server.log");
  // Found before the fork: the child of a threaded process only calls what is safe there.
  const char* program =
      ::access("/usr/sbin/nats-server", X_OK) == 0 ? "/usr/sbin/nats-server" : "/usr/bin/nats-server";
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // It goes with the thread that started it, also when the test is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execl(program, "nats-server", "-c", conf.c_str(), "-l", log.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  if (!support::Eventually([&] { return Listening(port_); })) {
    throw std::runtime_error("nats-server " + name_ + " did not start: " + Log());
  }
}

void NatsServer::Stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  if (!support::Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string NatsServer::Log() const {
  std::ifstream in(folder_.File("server.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace fleet_test
