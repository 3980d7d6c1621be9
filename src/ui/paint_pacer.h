#pragma once
// Paces a window's repaints: at most one a period. On a busy server the guard's lists and
// its total change on nearly every 10 ms tick, and a repaint for each of them would cost
// the window more than all of the guard's own work; nobody reads a list that changes a
// hundred times a second. A repaint asked for after a quiet spell comes at once; one asked
// for sooner waits until the period since the last is over, and all that changed in
// between is painted together then.
#include <QObject>
#include <QTimer>
#include <chrono>

class QWidget;

namespace ui {

class PaintPacer final : public QObject {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPeriod{100};

  // Paces `window` (a top-level widget), and goes with it.
  explicit PaintPacer(QWidget* window, std::chrono::milliseconds period = kPeriod);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::chrono::milliseconds period_;
  Clock::time_point next_{};  // the earliest time of the next repaint
  QTimer timer_;              // asks again once the period is over
};

}  // namespace ui
