// The window's clock: its ticks reach the guard as queued events, so a scan pass started by
// a tick sees later ticks run inside its own yields; and the pause button stops it.
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "qt_driving.h"
#include "ui/throttled_yield.h"
#include "window_fixture.h"

namespace ui_test {
namespace {

using ClockTest = WindowTest;

TEST_F(ClockTest, TicksNestInsideAPassTheClockStarted) {
  // A table long enough that a pass outlasts several 10 ms periods, to an allowed port.
  for (std::uint32_t i = 0; i < 50'000; ++i) stack.rows.push_back(Connection(0x0B000000 + i, 80, 40000));
  TestWindow& w = Loaded();
  w.State().List1.Append("198.51.100.7");  // ban expiry counts only while the list holds bans
  int ticksInsidePasses = 0;
  ui::ThrottledYield yield(&ui::ThrottledYield::Clock::now, [] { QCoreApplication::processEvents(); });
  platform::SetYield([&] {
    if (!w.State().Processing) return yield();
    const std::int32_t before = w.State().BanTickCount;
    yield();
    if (w.State().BanTickCount != before) ++ticksInsidePasses;
  });
  // A pass has run to its end (the tally is cleared as a pass starts), and ticks ran inside it.
  EXPECT_TRUE(RunEventsUntil([&] {
    return !w.State().Processing && w.State().List2.Count() == 50'000 && ticksInsidePasses > 0;
  })) << ticksInsidePasses
      << " ticks inside passes, " << w.State().List2.Count() << " tally rows";
  platform::SetYield({});
}

TEST_F(ClockTest, PausaStopsTheTicksAndSeguirRestartsThem) {
  TestWindow& w = Loaded();
  auto* button = Find<QPushButton>("Command2");
  auto* timer = Find<QTimer>("Timer1");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(button->text(), QStringLiteral("Seguir"));
  EXPECT_FALSE(timer->isActive());
  RunEventsFor(30);
  const int asked = probe.asked;
  RunEventsFor(50);
  EXPECT_EQ(probe.asked, asked);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(button->text(), QStringLiteral("Pausa"));
  EXPECT_TRUE(timer->isActive());
  EXPECT_TRUE(RunEventsUntil([&] { return probe.asked > asked; }));
  EXPECT_EQ(w.State().MaxConex, 20);
}

}  // namespace
}  // namespace ui_test
