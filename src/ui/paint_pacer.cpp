#include "ui/paint_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace ui {

PaintPacer::PaintPacer(QWidget* window, std::chrono::milliseconds period)
    : QObject(window), window_(window), period_(period) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    QEvent again(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window_, &again);
  });
  window->installEventFilter(this);
}

// A window repaints what has changed in it on an UpdateRequest, and Qt sends it no other
// while one is on its way: one held back here is the one repaint to come, and the timer
// delivers it.
bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::UpdateRequest) return false;
  const Clock::time_point now = Clock::now();
  if (now < next_) {
    if (!timer_.isActive()) timer_.start(std::chrono::ceil<std::chrono::milliseconds>(next_ - now));
    return true;
  }
  next_ = now + period_;
  return false;
}

}  // namespace ui
