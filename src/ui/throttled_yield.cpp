#include "ui/throttled_yield.h"

#include <QCoreApplication>
#include <utility>

#include "platform/yield.h"

namespace ui {

ThrottledYield::ThrottledYield(std::function<Clock::time_point()> now, std::function<void()> processEvents)
    : now_(std::move(now)),
      processEvents_(std::move(processEvents)),
      last_(now_() - std::chrono::milliseconds(1)) {}

void ThrottledYield::operator()() {
  const Clock::time_point now = now_();
  if (now - last_ < std::chrono::milliseconds(1)) return;
  last_ = now;
  processEvents_();
}

void InstallWindowYield() {
  platform::SetYield(ThrottledYield(&ThrottledYield::Clock::now, [] { QCoreApplication::processEvents(); }));
}

}  // namespace ui
