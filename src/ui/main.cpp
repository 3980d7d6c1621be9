// Velmora: start-up.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/control_service.h"
#include "control/engine_control.h"
#include "control/start_line.h"
#include "fleet/fleet_face.h"
#include "guard/connection_snapshot.h"
#include "guard/guard_engine.h"
#include "guard/net_detect.h"
#include "guard/stderr_report.h"
#include "guard/wake_rules_follower.h"
#include "metrics/exposition.h"
#include "platform/control/control_path.h"
#include "platform/control/control_server.h"
#include "platform/files/instance_lock.h"
#include "platform/kernel/capabilities.h"
#include "platform/kernel/cut_permission.h"
#include "platform/kernel/linux_network_probe.h"
#include "platform/kernel/linux_tcp_stack.h"
#include "platform/kernel/nft_ban_set.h"
#include "platform/kernel/tcp_change_counter.h"
#include "platform/process/display_cookie.h"
#include "platform/process/end_signals.h"
#include "platform/process/journal_stream.h"
#include "platform/process/program_folder.h"
#include "platform/process/secure_environment.h"
#include "ui/command_line.h"
#include "ui/control_driver.h"
#include "ui/fleet_driver.h"
#include "ui/frm_main.h"
#include "ui/operator_faces.h"
#include "ui/qt_noise.h"
#include "ui/start_up.h"
#include "ui/throttled_yield.h"
#include "ui/tick_driver.h"

namespace {

// The installation's administrators: the group of its lock file (see the README's
// "Running Velmora"); this process's own group where the file cannot be looked at.
gid_t InstallationGroup(const platform::InstanceLock& lock) {
  struct stat file {};
  return ::stat(lock.Path().c_str(), &file) == 0 ? file.st_gid : ::getegid();
}

}  // namespace

int main(int argc, char* argv[]) {
  // First of all: an argument, mistaken or not, never starts a guard that may cut
  // connections from its first tick.
  if (const std::optional<int> answered = ui::AnswerCommandLine(argc, argv)) return *answered;
  // Before Qt reads a single variable: a process holding CAP_NET_ADMIN loads no one else's plugins.
  platform::ScrubEnvironmentIfPrivileged();
  // What start-up must open is opened while the process may still open any file: run as
  // root in the folder of another user's copy (a build tree), or under sudo on that user's
  // desktop, root can no longer open that user's files once its capabilities are gone.
  // One copy per installation: the folder that holds Config.ini and log.txt.
  const std::string folder = platform::ProgramFolder();
  platform::InstanceLock lock(folder);
  const platform::InstanceLock::State locked = lock.TryLock();
  // The velmora commands' socket too, by the copy that holds the lock; it is served once the
  // guard runs on its settings (until then a command waits in the socket's backlog).
  std::optional<control::ControlService> answers;
  const platform::PeerRule admitted{::geteuid(), InstallationGroup(lock)};
  platform::ControlServer control(
      admitted, [&answers](std::string_view request) { return answers->Answer(request); },
      control::ControlService::Replies(admitted));
  const std::string socket = platform::ControlSocketToListen(folder, platform::ServiceRuntimeFolder());
  const int listenError = locked == platform::InstanceLock::State::Locked ? control.Listen(socket) : 0;
  platform::DisplayCookie cookie;
  const int cookieError = ui::HasDisplay() ? cookie.Keep() : 0;
  // Loading the change counter is all that CAP_BPF and CAP_PERFMON are for: it runs before
  // Qt, and they go before Qt starts. Without them the table is dumped on every tick.
  platform::TcpChangeCounter changes;
  const int watchError = changes.Load();
  if (const int error = platform::KeepOnlyNetAdmin(); error != 0) {
    std::fprintf(stderr, "%svelmora: cannot give up the capabilities it does not need (%s)\n",
                 platform::JournalPrefix(platform::JournalPriority::Error), std::strerror(error));
    return EXIT_FAILURE;
  }
  if (watchError != 0) {
    std::fprintf(stderr,
                 "%svelmora: cannot watch the kernel for TCP state changes (%s), so it reads the whole "
                 "table every 10 ms; give the program the rights with '%s' on its binary, or run it "
                 "as root\n",
                 platform::JournalPrefix(platform::JournalPriority::Warning), std::strerror(watchError),
                 platform::kSetcapRecipe);
  }
  if (cookieError != 0) {
    std::fprintf(stderr, "%svelmora: cannot read the display's cookie file %s (%s)\n",
                 platform::JournalPrefix(platform::JournalPriority::Warning), cookie.Path().c_str(),
                 std::strerror(cookieError));
  }
  ui::UseOffscreenWithoutDisplay();
  ui::InstallQtNoiseFilter();
  // Any argument was answered above, and Qt's own options (-platformpluginpath, -plugin and
  // the like) would load the very code the scrub keeps out: Qt sees the program's name alone.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  cookie.Restore();
  // Hidden in the tray is still running; only Salir ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  // Offscreen, a message box is seen and closed by nobody: refusals go to stderr and end.
  const ui::RefusalOutput refusals = ui::RefusalOutputForThisPlatform();
  if (!ui::IsOnlyCopy(lock, locked, refusals)) return EXIT_FAILURE;

  platform::LinuxTcpStack stack;
  if (watchError == 0) stack.WatchChanges(changes);
  // One socket hears of the host's addresses and links: the guard passes over the first,
  // the probe follows both.
  platform::LinuxHostAddresses hostAddresses;
  platform::LinuxNetworkProbe probe(hostAddresses);
  ModGetStack::UseStack(stack);
  NetDetect::UseProbe(probe);
  ui::InstallWindowYield();

  platform::NftBanSet firewall(platform::NftBanSet::TableNameFor(folder));
  guard::GuardEngine engine(folder);
  engine.UseHostAddresses(&hostAddresses);
  engine.UseFirewall(&firewall);
  // Each ban and each lost log line for a service manager's journal.
  guard::StderrReport journal;
  engine.Attach(journal);
  // The kernel wakes the guard for what the pass would act on at once, and lets the rest
  // wait: the follower tells the stack the settings and the bans as they change.
  guard::WakeRulesFollower wakeRules(stack);
  engine.Attach(wakeRules);
  FrmMain window(engine, QString::fromStdString(folder), platform::ProbeCutPermission(), refusals);
  // With the change watch the clock sleeps until the kernel has news; without, a tick every 10 ms.
  ui::TickDriver clock(engine, stack);
  // A change no pass would act on at once waits for a later look (at most 100 ms): under a
  // steady churn of ordinary clients that spares nine dumps of the table in ten.
  if (watchError == 0) stack.LetWait(&engine.Urgency());
  // A service manager's stop, Ctrl+C or a closed terminal end the program as Salir does:
  // icon and firewall table gone, status 0.
  if (const int ends = platform::WatchEndSignals(); ends >= 0) window.EndOnSignals(ends);
  // The kept bans and the metrics: the operator's faces of a headless guard.
  // The fleet: other hosts' bans come in on a descriptor of its own, which the loop watches;
  // nothing of the fleet runs on the tick. Made before the faces that report on it.
  ui::FleetDriver fleetDriver(engine, &hostAddresses, folder);
  const auto fleetReport = [&fleetDriver]() -> std::optional<fleet::FleetStatus> {
    if (const fleet::FleetFace* face = fleetDriver.Face()) return face->Status();
    return std::nullopt;
  };
  ui::OperatorFaces faces(engine, folder, [&stack, &changes, &fleetReport] {
    metrics::FetchFigures figures;
    figures.tableDumps = {stack.DumpsMade().full, stack.DumpsMade().unannounced};
    if (const std::uint64_t* lost = changes.Lost())
      figures.changeRecordsLost = __atomic_load_n(lost, __ATOMIC_RELAXED);
    if (const std::optional<fleet::FleetStatus> now = fleetReport()) {
      figures.fleet = {true, now->connected, now->held, now->malformed, now->dropped, now->unpublished};
    }
    return figures;
  });
  // The velmora commands' socket goes with the program, which ends without destructors.
  window.AtEnd([&faces, &control] {
    faces.Finish();
    control.Stop();
  });
  // What the control socket's commands ask of the guard, and what they are told of it.
  control::EngineControl controlled(
      engine, {ui::ProgramVersion(), folder, platform::NftBanSet::TableNameFor(folder), watchError,
               [&faces] { return metrics::Exposition(faces.Metrics().Current()); }});
  // unban --flota, the fleet's part of the status, and the fleet a reload asks for.
  controlled.UseFleet({[&fleetDriver](const std::string& text) {
                         return fleetDriver.Face() != nullptr && fleetDriver.Face()->LiftEverywhere(text);
                       },
                       [&fleetReport]() -> std::optional<control::FleetReport> {
                         const std::optional<fleet::FleetStatus> now = fleetReport();
                         if (!now) return std::nullopt;
                         return control::FleetReport{now->connected, now->server,  now->fault,      now->held,
                                                     now->malformed, now->dropped, now->unpublished};
                       },
                       [&fleetDriver](const settings::Settings& loaded) { fleetDriver.Follow(loaded); }});
  if (!window.FormLoad()) return EXIT_FAILURE;
  faces.Start(window.LoadedSettings());
  // The velmora commands' way in, now that the guard runs on its settings.
  answers.emplace(controlled);
  std::unique_ptr<ui::ControlDriver> controlDriver;
  // What it guards, once, for the journal.
  std::fprintf(
      stderr, "%s%s\n", platform::JournalPrefix(platform::JournalPriority::Notice),
      control::StartLine(controlled.Status(), listenError == 0 ? "at " + socket : "not reachable").c_str());
  if (listenError == 0) {
    controlDriver = std::make_unique<ui::ControlDriver>(control);
  } else {
    std::fprintf(stderr,
                 "%svelmora: cannot listen at %s (%s): the velmora commands cannot reach this guard\n",
                 platform::JournalPrefix(platform::JournalPriority::Warning), socket.c_str(),
                 std::strerror(listenError));
  }
  // The fleet (Flota), as Config.ini asks, at start and at each reload; the ban list's
  // tooltip names the host of a fleet ban.
  fleetDriver.Follow(window.LoadedSettings());
  window.DescribeBans([&fleetDriver](const std::string& entry) {
    const fleet::FleetFace* face = fleetDriver.Face();
    const std::string host = face != nullptr ? face->FleetHostOf(entry) : std::string();
    return host.empty() ? host : "Baneada por la flota (" + host + ")";
  });
  // Offscreen, a shown window would only be painted for nobody, at every yield of a pass:
  // under a flood that was a quarter of the guard's time.
  if (ui::HasDisplay()) window.show();
  return app.exec();
}
