#include "ui/paint_pacer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <utility>

namespace ui {

PaintPacer::PaintPacer(QWidget* window, std::chrono::milliseconds period,
                       std::function<Clock::time_point()> now)
    : QObject(window), window_(window), period_(period), now_(std::move(now)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &PaintPacer::Deliver);
  if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance())
    connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, &PaintPacer::DeliverIfDue);
  window->installEventFilter(this);
}

// A window repaints what has changed in it on an UpdateRequest, and Qt sends it no other
// while one is on its way: one held back here is the one repaint to come, and is
// delivered later.
bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::UpdateRequest) return false;
  if (held_) return true;
  const Clock::time_point now = now_();
  if (now < next_) {
    held_ = true;
    timer_.start(std::chrono::ceil<std::chrono::milliseconds>(next_ + period_ / 2 - now));
    return true;
  }
  next_ = now + period_;
  return false;
}

void PaintPacer::DeliverIfDue() {
  if (held_ && now_() >= next_) Deliver();
}

void PaintPacer::Deliver() {
  if (!held_) return;
  held_ = false;
  timer_.stop();
  next_ = now_();  // the filter lets it through, and starts the next period
  QEvent again(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(window_, &again);
}

}  // namespace ui
