#pragma once
// A main window over a temporary program folder, with a scripted TCP stack and probe, and
// the two ways out of the test process (the tray host test and the end) made observable.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "guard/connection_snapshot.h"
#include "guard/guard_engine.h"
#include "guard/net_detect.h"
#include "guard/stderr_report.h"
#include "platform/qt/shell_notify_icon.h"
#include "platform/yield.h"
#include "support/recording_firewall.h"
#include "support/scripted_tcp_stack.h"
#include "ui/frm_main.h"
#include "ui/tick_driver.h"

namespace ui_test {

using support::Connection;
using support::OnlineProbe;
using support::ScriptedTcpStack;

// What main composes beside the window, made before it: the engine and its journal.
struct TestGuard {
  explicit TestGuard(const QString& folder) : engine(folder.toStdString()) { engine.Attach(journal); }
  guard::GuardEngine engine;
  guard::StderrReport journal;
};

// The window over an engine of its own, with the clock main composes (a child of the window,
// so that the tests find Timer1 there).
class TestWindow final : private TestGuard, public FrmMain {
 public:
  TestWindow(const QString& folder, int cutPermission,
             ui::RefusalOutput refusals = ui::RefusalOutput::MessageBox)
      : TestGuard(folder), FrmMain(engine, folder, cutPermission, refusals) {
    new ui::TickDriver(engine, this);
  }
  // The firewall the engine makes its table in at FormLoad, as main gives it.
  void UseFirewall(platform::BanFirewall* firewall) { engine.UseFirewall(firewall); }
  guard::GuardEngine& Engine() { return engine; }

  bool trayHost = true;
  int ended = 0;

 protected:
  bool TrayHostPresent() const override { return trayHost; }
  void EndProgram() override { ++ended; }
};

// IPv6 off: the window's tests script IPv4 tables, and the stack's IPv6 rows (the
// dual-stack listeners) would make a table of every empty one, which a tick then scans.
inline const char* const kConfig =
    "[Configuracion]\r\nMaxConex=20\r\nMinBan=5\r\nNPermitidos=3\r\nBloquearpuertos=1\r\n"
    "Puerto1=80\r\nPuerto2=443\r\nIPv6=0\r\n";

// One call the tray control made to the notification area, with what the window held then.
struct TrayCall {
  std::uint32_t message;
  std::string tip, info, title;
  std::uint32_t infoFlags;
  bool settingsLoaded;
  int ended;
};

// A text field of the record, up to its first NUL.
inline std::string FieldText(const char* field, std::size_t size) {
  const std::string all(field, size);
  return all.substr(0, all.find('\0'));
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    // The host's server accepts on these ports, on every address of both families.
    stack.rows6 = support::DualStackListeners({80, 443, 7777});
    ModGetStack::UseStack(stack);
    NetDetect::UseProbe(probe);
    platform::SetYield({});
    platform::SetShellNotifyBackend([this](std::uint32_t message, const platform::NOTIFYICONDATAA& data) {
      tray.push_back({message, FieldText(data.szTip, sizeof data.szTip),
                      FieldText(data.szInfo, sizeof data.szInfo),
                      FieldText(data.szInfoTitle, sizeof data.szInfoTitle), data.dwInfoFlags,
                      window && window->State().MaxConex != 0, window ? window->ended : 0});
      return true;
    });
  }
  void TearDown() override {
    window.reset();
    ModGetStack::Reset();  // hands a held table back while its stack still exists
    platform::SetShellNotifyBackend({});
  }

  void WriteConfig(const char* text = kConfig) {
    QFile file(folder.filePath(QStringLiteral("Config.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // A window created over the folder, loaded on the default Config.ini.
  TestWindow& Loaded(int cutPermission = 0) {
    WriteConfig();
    window = std::make_unique<TestWindow>(folder.path(), cutPermission);
    window->UseFirewall(&firewall);
    EXPECT_TRUE(window->FormLoad());
    return *window;
  }

  template <class Widget>
  Widget* Find(const char* name) const {
    auto* found = window->findChild<Widget*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  QTemporaryDir folder;
  ScriptedTcpStack stack;
  OnlineProbe probe;
  support::RecordingFirewall firewall;
  std::unique_ptr<TestWindow> window;
  std::vector<TrayCall> tray;
};

}  // namespace ui_test
