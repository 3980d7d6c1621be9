#pragma once
// The built program run as a user would run it: a copy in a folder of its own beside its
// Config.ini (it reads that file and writes log.txt there), in the server namespace, with
// no display unless it is given one, so it starts offscreen.
#include <memory>
#include <string>
#include <vector>

#include "netlab.h"

namespace e2e {

struct GuardConfig {
  std::string max_conex = "20";
  std::string min_ban = "10";
  std::string block_ports = "0";
  std::vector<int> allowed_ports;
  // Further "key=value" lines of [Configuracion], written as they stand.
  std::vector<std::string> more;
};

class Guard {
 public:
  // The copy's folder is a fresh one under /tmp, or `folder` when given: made there (its
  // parent must exist), and left for the caller to remove.
  Guard(const std::string& program, const GuardConfig& config, const std::string& folder = {});
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Starts the copy in `netns`; `prefix` runs before it (for example setpriv and its
  // options), `env` adds "NAME=value" variables (a display to show the window on). Each run
  // has a runtime folder of its own for Qt's files; the one-copy lock is the folder's.
  void Start(const std::string& netns, const std::vector<std::string>& prefix = {},
             const std::vector<std::string>& env = {});
  Process& process() { return *process_; }
  // One more start of the same copy while the first runs, its output in `name`.out and
  // `name`.err in the folder.
  std::unique_ptr<Process> StartAgain(const std::string& netns, const std::string& name) const;

  const std::string& folder() const { return folder_; }
  std::string LogPath() const { return folder_ + "/log.txt"; }
  std::string Log() const { return ReadFile(LogPath()); }
  std::string Stdout() const { return ReadFile(folder_ + "/stdout.txt"); }
  std::string Stderr() const { return ReadFile(folder_ + "/stderr.txt"); }

 private:
  std::vector<std::string> Environment() const;

  std::unique_ptr<TempDir> dir_;  // unless the caller named the folder
  std::string folder_;
  TempDir runtime_{"velmora-e2e-run"};
  std::unique_ptr<Process> process_;
};

}  // namespace e2e
