#pragma once
// Paces a window's repaints: at most one a period. On a busy server the guard's lists and
// its total change on nearly every pass, and a repaint for each of them would cost the
// window more than all of the guard's own work; nobody reads a list that changes a
// hundred times a second. A repaint asked for after a quiet spell comes at once. One asked
// for sooner waits until the period since the last is over, and all that changed in
// between is painted together then: as the event loop is about to sleep once the period
// is over (the guard wakes several times a period under load, and the repaint rides on
// one of those wakes instead of waking the program on its own), or half a period later
// at the latest, when nothing wakes it sooner.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

class QWidget;

namespace ui {

class PaintPacer final : public QObject {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPeriod{100};

  // Paces `window` (a top-level widget), and goes with it; `now` reads the clock.
  explicit PaintPacer(QWidget* window, std::chrono::milliseconds period = kPeriod,
                      std::function<Clock::time_point()> now = &Clock::now);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Delivers the repaint held back.
  void Deliver();
  // The repaint held back goes now if its period is over.
  void DeliverIfDue();

  QWidget* window_;
  std::chrono::milliseconds period_;
  std::function<Clock::time_point()> now_;
  Clock::time_point next_{};  // the earliest time of the next repaint
  bool held_ = false;         // a repaint is held back
  QTimer timer_;              // delivers it when nothing woke the loop sooner
};

}  // namespace ui
