#include "guard.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace e2e {

Guard::Guard(const std::string& program, const GuardConfig& config, const std::string& folder) {
  if (folder.empty()) {
    dir_ = std::make_unique<TempDir>("velmora-e2e");
    folder_ = dir_->path();
  } else {
    std::filesystem::create_directory(folder);
    folder_ = folder;
  }
  std::filesystem::copy_file(program, folder_ + "/velmora");
  std::ofstream ini(folder_ + "/Config.ini", std::ios::binary);
  ini << "[Configuracion]\r\n"
      << "MaxConex=" << config.max_conex << "\r\n"
      << "MinBan=" << config.min_ban << "\r\n"
      << "NPermitidos=" << config.allowed_ports.size() << "\r\n"
      << "Bloquearpuertos=" << config.block_ports << "\r\n";
  for (std::size_t i = 0; i < config.allowed_ports.size(); ++i)
    ini << "Puerto" << i + 1 << "=" << config.allowed_ports[i] << "\r\n";
  for (const std::string& line : config.more) ini << line << "\r\n";
  chmod(runtime_.path().c_str(), 0700);
}

std::vector<std::string> Guard::Environment() const {
  // No DISPLAY and no WAYLAND_DISPLAY unless a start names one: the program must find its own
  // way to run offscreen.
  std::vector<std::string> env{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                               "HOME=" + folder_, "XDG_RUNTIME_DIR=" + runtime_.path()};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  return env;
}

void Guard::Start(const std::string& netns, const std::vector<std::string>& prefix,
                  const std::vector<std::string>& env) {
  std::vector<std::string> argv = prefix;
  argv.push_back(folder_ + "/velmora");
  std::vector<std::string> all = Environment();
  all.insert(all.end(), env.begin(), env.end());
  process_ = std::make_unique<Process>(netns, argv, all, folder_ + "/stdout.txt", folder_ + "/stderr.txt");
}

std::unique_ptr<Process> Guard::StartAgain(const std::string& netns, const std::string& name) const {
  return std::make_unique<Process>(netns, std::vector<std::string>{folder_ + "/velmora"}, Environment(),
                                   folder_ + "/" + name + ".out", folder_ + "/" + name + ".err");
}

}  // namespace e2e
