#include "ui/tick_driver.h"

#include <poll.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "guard/net_detect.h"

namespace ui {

TickDriver::TickDriver(guard::GuardEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer1->setInterval(10);
  // Queued, so each timeout is a posted event that a scan pass's yields can deliver: ticks
  // nest inside a pass. Qt never re-enters a timer's own handler from its timeout.
  connect(
      Timer1, &QTimer::timeout, this,
      [this] {
        if (prepareOnly_) {
          Prepare();
        } else {
          Fire(false);
        }
      },
      Qt::QueuedConnection);
  pausedFirewall_ = new QTimer(this);
  pausedFirewall_->setObjectName(QStringLiteral("PausedFirewall"));
  pausedFirewall_->setInterval(1000);
  connect(pausedFirewall_, &QTimer::timeout, this, [this] { engine_.FollowFirewall(); });
  engine_.Attach(*this);
  Arm();
}

TickDriver::TickDriver(guard::GuardEngine& engine, platform::TcpStack& stack, QObject* parent)
    : TickDriver(engine, parent) {
  stack_ = &stack;
  Arm();
}

TickDriver::~TickDriver() {
  engine_.UseSleepingClock(nullptr);
  engine_.Detach(*this);
}

void TickDriver::OnBanMade(const guard::BanMade&) {
  if (depth_ == 0) Arm();
}

void TickDriver::OnBanLifted(const guard::BanLifted&) {
  if (depth_ == 0) Arm();
}

void TickDriver::OnSettingsApplied(const guard::SettingsInForce&) {
  if (depth_ == 0) Arm();
}

void TickDriver::OnPaused() {
  Timer1->stop();
  if (news_ != nullptr) news_->setEnabled(false);
  pausedFirewall_->start();
}

void TickDriver::OnResumed() {
  pausedFirewall_->stop();
  // As the timer restarted: the first tick falls due a period after the resume.
  clock_.Restart();
  Arm();
}

bool TickDriver::NewsWaiting() const {
  pollfd ready{static_cast<int>(news_->socket()), POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

void TickDriver::Fire(bool news) {
  // A wake posted before a pause.
  if (engine_.IsPaused()) return;
  if (!sleeping_) {
    engine_.Tick();
    return;
  }
  ++depth_;
  if (news_ != nullptr) news_->setEnabled(false);
  // News cannot wait for the tick under way: it counts now, and not again when due.
  const int ticks = clock_.TakeDue(news);
  lastWake_ = guard::TickClock::Clock::now();
  prepareOnly_ = false;
  // Within a pass the clock ticks every 10 ms, as the pass's yields deliver them.
  Timer1->start(std::max<int>(1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                      clock_.DueAfter(1) - guard::TickClock::Clock::now())
                                                      .count())));
  engine_.Tick(ticks);
  --depth_;
  if (depth_ == 0) Arm();
}

void TickDriver::Prepare() {
  prepareOnly_ = false;
  if (engine_.IsPaused() || !sleeping_ || depth_ != 0) return;
  prepared_ = stack_->NextLookDue();
  stack_->NoteChanges();
  Arm();
}

void TickDriver::Arm() {
  if (engine_.IsPaused()) return;
  const int descriptor = stack_ != nullptr ? stack_->NewsDescriptor() : -1;
  if (descriptor < 0) {
    if (sleeping_) {
      sleeping_ = false;
      engine_.UseSleepingClock(nullptr);
      delete news_;
      news_ = nullptr;
    }
    Timer1->setSingleShot(false);
    if (!Timer1->isActive() || Timer1->interval() != 10) Timer1->start(10);
    return;
  }
  if (!sleeping_) {
    sleeping_ = true;
    clock_.Restart();
    engine_.UseSleepingClock(&clock_);
    Timer1->setSingleShot(true);
  }
  if (news_ == nullptr || news_->socket() != descriptor) {
    delete news_;
    news_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(news_, &QSocketNotifier::activated, this, [this] { Fire(true); });
  }

  const bool online = NetDetect::IsOnline();
  const guard::GuardState& state = engine_.State();
  guard::WakeReasons reasons;
  if (state.List1.Count() > 0 && state.BanTicks > 0 && state.BanTickCount < state.BanTicks)
    reasons.ticksToExpiry = state.BanTicks - state.BanTickCount;
  reasons.online = online;
  reasons.lookDue = stack_->NextLookDue();
  // A table complete up to now needs no preparation: a change from now on is one the look
  // finds behind, and the dump it makes is confirmed as a first one is.
  reasons.lookPrepared = reasons.lookDue == prepared_ || !stack_->TableBehind();
  reasons.lastWake = lastWake_;
  // Offline no scan runs and the table is not looked at: the clock alone.
  reasons.nextTick = online && (state.ScanRequested || reasons.lookDue == platform::TcpStack::kNextTick);
  // News the last wake left untaken (it came during the tick): the next tick takes it.
  const bool untaken = NewsWaiting();
  if (untaken && online) reasons.nextTick = true;
  news_->setEnabled(!untaken);

  const guard::Wake wake = guard::NextWake(clock_, reasons);
  prepareOnly_ = wake.prepareOnly;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake.at - guard::TickClock::Clock::now());
  Timer1->start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
}

}  // namespace ui
