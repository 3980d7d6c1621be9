#include "ui/throttled_yield.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <utility>

#include "platform/yield.h"

namespace ui {

ThrottledYield::ThrottledYield(std::function<Clock::time_point()> now, std::function<void()> processEvents)
    : now_(std::move(now)),
      processEvents_(std::move(processEvents)),
      last_(std::make_shared<Clock::time_point>(now_() - std::chrono::milliseconds(1))) {}

void ThrottledYield::operator()() {
  const Clock::time_point now = now_();
  if (now - *last_ < std::chrono::milliseconds(1)) return;
  *last_ = now;
  processEvents_();
}

void ThrottledYield::LoopRan() { *last_ = now_(); }

void InstallWindowYield() {
  ThrottledYield yield(&ThrottledYield::Clock::now, [] { QCoreApplication::processEvents(); });
  // Each dispatcher tells of its turns its own way: glib's says it is about to block before
  // the turn that runs a posted event (such as a tick), Qt's own that it is awake.
  if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) {
    QObject::connect(loop, &QAbstractEventDispatcher::awake, loop, [yield]() mutable { yield.LoopRan(); });
    QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, loop,
                     [yield]() mutable { yield.LoopRan(); });
  }
  platform::SetYield(std::move(yield));
}

}  // namespace ui
