#pragma once
// A real nats-server with JetStream for one test: its configuration, its store and its log
// in a temporary folder, started in the calling thread's network namespace (the test's own:
// its addresses are no one else's), stopped by its pid.
#include <string>

#include "support/temp_folder.h"

namespace fleet_test {

class NatsServer {
 public:
  // `config` is the server's configuration past its listen line, JetStream store and name:
  // a cluster, TLS or users block, or nothing.
  NatsServer(std::string name, int port, std::string config = {});
  ~NatsServer();
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  // Starts the server and waits until it takes connections; throws when it does not.
  void Start();
  // Ends it (SIGTERM, then SIGKILL) and waits for it; its store stays for the next start.
  void Stop();

  std::string Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  const TempFolder& folder() const { return folder_; }
  std::string Log() const;

 private:
  std::string name_;
  int port_;
  std::string config_;
  TempFolder folder_;
  int pid_ = -1;
};

}  // namespace fleet_test
