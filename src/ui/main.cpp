// Velmora: start-up.
#include <QApplication>
#include <cstdlib>

#include "guard/connection_snapshot.h"
#include "guard/net_detect.h"
#include "platform/kernel/cut_permission.h"
#include "platform/kernel/linux_network_probe.h"
#include "platform/kernel/linux_tcp_stack.h"
#include "platform/process/secure_environment.h"
#include "platform/qt/instance_lock.h"
#include "ui/frm_main.h"
#include "ui/start_up.h"
#include "ui/throttled_yield.h"

int main(int, char* argv[]) {
  // Before Qt reads a single variable: a process holding CAP_NET_ADMIN loads no one else's plugins.
  platform::ScrubEnvironmentIfPrivileged();
  ui::UseOffscreenWithoutDisplay();
  // Velmora takes no command line, and Qt's own options (-platformpluginpath, -plugin and the
  // like) would load the very code the scrub keeps out: Qt sees the program's name alone.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  // Hidden in the tray is still running; only Salir ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  platform::InstanceLock lock(QStringLiteral("velmora"));
  if (!ui::IsOnlyCopy(lock)) return EXIT_FAILURE;

  platform::LinuxTcpStack stack;
  platform::LinuxNetworkProbe probe;
  ModGetStack::UseStack(stack);
  NetDetect::UseProbe(probe);
  ui::InstallWindowYield();

  FrmMain window(QCoreApplication::applicationDirPath(), platform::ProbeCutPermission());
  if (!window.FormLoad()) return EXIT_FAILURE;
  window.show();
  return app.exec();
}
