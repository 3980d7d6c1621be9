// The window's repaints, paced: one after a quiet spell comes at once, and those asked for
// sooner wait, together, for the period since the last to be over, then come with the
// next wake of the event loop, or on their own when nothing wakes it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <chrono>

#include "qt_driving.h"
#include "ui/paint_pacer.h"

namespace ui_test {
namespace {

using Clock = std::chrono::steady_clock;

class CountingWidget final : public QWidget {
 public:
  int paints = 0;
  Clock::time_point lastPaint;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    lastPaint = Clock::now();
  }
};

class PaintPacerTest : public testing::Test {
 protected:
  void SetUp() override {
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
  }

  // Asks for a repaint and lets the event loop turn a few times.
  void Update() {
    window.update();
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  }

  CountingWidget window;
};

TEST_F(PaintPacerTest, ARepaintAskedForWithinThePeriodWaits) {
  ui::PaintPacer pacer(&window, std::chrono::hours(1));
  const int before = window.paints;
  Update();
  EXPECT_EQ(window.paints, before + 1) << "the first after a quiet spell comes at once";
  Update();
  Update();
  EXPECT_EQ(window.paints, before + 1);
}

TEST_F(PaintPacerTest, AWaitingRepaintComesOnceThePeriodIsOver) {
  constexpr std::chrono::milliseconds kPeriod{50};
  ui::PaintPacer pacer(&window, kPeriod);
  const int before = window.paints;
  Update();
  ASSERT_EQ(window.paints, before + 1);
  const Clock::time_point first = window.lastPaint;
  Update();
  Update();
  EXPECT_TRUE(RunEventsUntil([&] { return window.paints == before + 2; }));
  EXPECT_GE(window.lastPaint - first, kPeriod);
}

// Once the period is over, the waiting repaint comes as soon as the event loop has run
// what woke it, without a wake of its own: here the period is an hour on a made-up clock,
// so only that wake can bring it.
TEST_F(PaintPacerTest, AWaitingRepaintComesWithTheNextWakeOnceThePeriodIsOver) {
  Clock::time_point now = Clock::now();
  ui::PaintPacer pacer(&window, std::chrono::hours(1), [&now] { return now; });
  const int before = window.paints;
  Update();
  ASSERT_EQ(window.paints, before + 1);
  Update();
  ASSERT_EQ(window.paints, before + 1);

  const auto wake = [] {
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  };
  now += std::chrono::minutes(59);
  wake();
  EXPECT_EQ(window.paints, before + 1) << "the period is not over yet";
  now += std::chrono::minutes(1);
  wake();
  EXPECT_EQ(window.paints, before + 2);
  Update();
  EXPECT_EQ(window.paints, before + 2) << "a new period began with that repaint";
}

}  // namespace
}  // namespace ui_test
