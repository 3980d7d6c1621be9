// A group box drawn from a picture shows what the style draws for it, after every change
// of what the style draws it from.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QImage>
#include <QPalette>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "ui/group_frame.h"

namespace ui_test {
namespace {

// The frame's edge is translucent, and blending it once more, from the picture, may round
// a channel of its pixels one step apart: no more.
bool SameToTheEye(const QImage& a, const QImage& b) {
  if (a.isNull() || a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      const int apart = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      if (apart > 1) return false;
    }
  }
  return true;
}

TEST(GroupFrame, ShowsWhatTheStyleDrawsAfterEveryChange) {
  QWidget window;
  auto* pictured = new ui::GroupFrame(QStringLiteral("Ips Corruptas"), &window);
  auto* drawn = new QGroupBox(QStringLiteral("Ips Corruptas"), &window);
  pictured->setGeometry(0, 0, 120, 80);
  drawn->setGeometry(130, 0, 120, 80);
  window.resize(260, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  struct Step {
    const char* name;
    std::function<void(QGroupBox&)> change;
  };
  const Step steps[] = {
      {"as made", [](QGroupBox&) {}},
      {"repainted unchanged", [](QGroupBox& box) { box.update(); }},
      {"a new size", [](QGroupBox& box) { box.resize(150, 110); }},
      {"a new title", [](QGroupBox& box) { box.setTitle(QStringLiteral("Trafico de Red")); }},
      {"disabled", [](QGroupBox& box) { box.setEnabled(false); }},
      {"enabled again", [](QGroupBox& box) { box.setEnabled(true); }},
      {"new colours",
       [](QGroupBox& box) {
         QPalette colours = box.palette();
         colours.setColor(QPalette::WindowText, QColor(128, 0, 0));
         colours.setColor(QPalette::Window, QColor(224, 224, 255));
         box.setPalette(colours);
       }},
      {"a bold title",
       [](QGroupBox& box) {
         QFont bold = box.font();
         bold.setBold(true);
         box.setFont(bold);
       }},
  };
  for (const Step& step : steps) {
    step.change(*pictured);
    step.change(*drawn);
    QCoreApplication::processEvents();
    const QImage picture = pictured->grab().toImage();
    const QImage drawing = drawn->grab().toImage();
    EXPECT_TRUE(SameToTheEye(picture, drawing)) << step.name;
  }
}

}  // namespace
}  // namespace ui_test
