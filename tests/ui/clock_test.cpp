// The window's clock: its ticks reach the guard as queued events, so a scan pass started by
// a tick sees later ticks run inside its own yields; and the pause button stops it.
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <vector>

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

// A pass clears the tally and fills it anew; the yields inside it let the views' updates
// run, but the views go on showing the last pass's tally until this one is over.
TEST_F(ClockTest, TallyViewsShowEachPassWholeOnceItIsOver) {
  for (std::uint32_t i = 0; i < 3; ++i) stack.rows.push_back(Connection(0x0B000000 + i, 80, 40000));
  TestWindow& w = Loaded();
  auto* view = Find<QListView>("List2");
  auto shown = [&] {
    std::vector<QString> texts;
    for (int row = 0; row < view->model()->rowCount(); ++row)
      texts.push_back(view->model()->index(row, 0).data().toString());
    return texts;
  };
  const std::vector<QString> first{"11.0.0.0", "11.0.0.1", "11.0.0.2"};
  ASSERT_TRUE(RunEventsUntil([&] { return shown() == first; }));

  for (std::uint32_t i = 3; i < 6; ++i) stack.rows.push_back(Connection(0x0B000000 + i, 80, 40000));
  std::vector<std::vector<QString>> inside;  // what the view showed at each yield of a pass
  platform::SetYield([&] {
    QCoreApplication::processEvents();
    if (w.State().Processing) inside.push_back(shown());
  });
  EXPECT_TRUE(RunEventsUntil([&] { return shown().size() == 6; }));
  platform::SetYield({});
  ASSERT_FALSE(inside.empty());
  for (const auto& texts : inside) EXPECT_EQ(texts, first);
  EXPECT_EQ(shown().back(), QStringLiteral("11.0.0.5"));
}

TEST_F(ClockTest, PausaStopsTheTicksAndSeguirRestartsThem) {
  TestWindow& w = Loaded();
  auto* button = Find<QPushButton>("Command2");
  auto* timer = Find<QTimer>("Timer1");
  auto* followFirewall = Find<QTimer>("PausedFirewall");
  EXPECT_FALSE(followFirewall->isActive());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(button->text(), QStringLiteral("Seguir"));
  EXPECT_FALSE(timer->isActive());
  EXPECT_TRUE(followFirewall->isActive()) << "the firewall is still followed";
  RunEventsFor(30);
  const int asked = probe.asked;
  RunEventsFor(50);
  EXPECT_EQ(probe.asked, asked);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(button->text(), QStringLiteral("Pausa"));
  EXPECT_TRUE(timer->isActive());
  EXPECT_FALSE(followFirewall->isActive());
  EXPECT_TRUE(RunEventsUntil([&] { return probe.asked > asked; }));
  EXPECT_EQ(w.State().MaxConex, 20);
}

}  // namespace
}  // namespace ui_test
