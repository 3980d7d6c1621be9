// The velmora commands on a shown window: through the control socket, served on Qt's event
// loop by the driver main composes, each change is in the window's views as soon as the
// command has its answer.
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <future>
#include <string>

#include "control/control_request.h"
#include "control/control_service.h"
#include "control/engine_control.h"
#include "platform/control/control_client.h"
#include "platform/control/control_server.h"
#include "qt_driving.h"
#include "ui/control_driver.h"
#include "window_fixture.h"

namespace ui_test {
namespace {

control::Request Asking(control::Command command, std::string address = {}) {
  control::Request request;
  request.command = command;
  request.address = std::move(address);
  return request;
}

class ControlFaceTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Loaded();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    controlled.emplace(window->Engine(), control::GuardFacts{"1.0.0", folder.path().toStdString(),
                                                             "velmora-t", 0, [] { return std::string(); }});
    answers.emplace(*controlled);
    const platform::PeerRule rule{::geteuid(), ::getegid()};
    server.emplace(
        rule, [this](std::string_view request) { return answers->Answer(request); },
        control::ControlService::Replies(rule));
    ASSERT_EQ(server->Listen(Socket()), 0);
    driver.emplace(*server);
  }
  void TearDown() override {
    driver.reset();
    server.reset();
    answers.reset();
    controlled.reset();
    WindowTest::TearDown();
  }
  std::string Socket() const { return folder.filePath(QStringLiteral("velmora.sock")).toStdString(); }

  // Sends `request` from another thread while the event loop runs, as a command would.
  std::string Ask(const control::Request& request) {
    std::future<platform::ControlExchange> asked = std::async(std::launch::async, [&] {
      return platform::ExchangeLine(Socket(), control::RequestLine(request), std::chrono::seconds(10),
                                    1U << 20U);
    });
    EXPECT_TRUE(
        RunEventsUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const platform::ControlExchange answered = asked.get();
    EXPECT_EQ(answered.error, 0);
    return answered.reply;
  }
  // The rows the ban list's view shows, once the event loop has had its turn.
  int ShownBans() {
    QApplication::processEvents();
    return Find<QListView>("List1")->model()->rowCount();
  }

  std::optional<control::EngineControl> controlled;
  std::optional<control::ControlService> answers;
  std::optional<platform::ControlServer> server;
  std::optional<ui::ControlDriver> driver;
};

TEST_F(ControlFaceTest, TheWindowShowsWhatACommandChanged) {
  const std::string done = R"({"ok":true})";
  EXPECT_EQ(Ask(Asking(control::Command::Ban, "203.0.113.9")), done);
  EXPECT_EQ(ShownBans(), 1);
  EXPECT_EQ(Ask(Asking(control::Command::Ban, "198.51.100.7")), done);
  EXPECT_EQ(ShownBans(), 2);
  EXPECT_EQ(Ask(Asking(control::Command::Unban, "203.0.113.9")), done);
  EXPECT_EQ(ShownBans(), 1);
  EXPECT_EQ(Ask(Asking(control::Command::Pause)), done);
  EXPECT_EQ(Find<QPushButton>("Command2")->text(), QStringLiteral("Seguir"));
  EXPECT_EQ(Ask(Asking(control::Command::Resume)), done);
  EXPECT_EQ(Find<QPushButton>("Command2")->text(), QStringLiteral("Pausa"));
}

}  // namespace
}  // namespace ui_test
