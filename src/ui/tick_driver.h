#pragma once
// The guard's clock. With a stack that tells of its news (the change watch), it sleeps
// while nothing can change: it wakes for the stack's news of an urgent connection, for the
// stack's next look at the table, for the oldest ban's expiry and for a scan asked for, and
// counts the ticks that passed meanwhile (see guard::TickClock), so that bans expire at the
// same ticks as before. Without such news, a tick every 10 ms. Stopped while the engine is
// paused; then only the firewall is followed, once a second, so that one out of use is
// still tried again.
#include <QObject>

#include "guard/guard_engine.h"
#include "guard/guard_events.h"
#include "guard/tick_clock.h"
#include "platform/tcp_stack.h"

class QSocketNotifier;
class QTimer;

namespace ui {

class TickDriver final : public QObject, private guard::GuardObserver {
  Q_OBJECT
 public:
  // Ticks `engine`, which must outlive the driver, from now on, every 10 ms.
  explicit TickDriver(guard::GuardEngine& engine, QObject* parent = nullptr);
  // The same, sleeping whenever `stack` (which must outlive the driver) has news to tell.
  TickDriver(guard::GuardEngine& engine, platform::TcpStack& stack, QObject* parent = nullptr);
  ~TickDriver() override;

 private:
  void OnBanMade(const guard::BanMade& ban) override;
  void OnBanLifted(const guard::BanLifted& lift) override;
  void OnSettingsApplied(const guard::SettingsInForce& settings) override;
  void OnPaused() override;
  void OnResumed() override;

  // A wake: of the timer, or of the stack's news.
  void Fire(bool news);
  // A wake for the preparation of the stack's next look alone: the stack takes note of its
  // changes, and the ticks that passed are counted at the next wake.
  void Prepare();
  // Sets the next wake, from what could change now.
  void Arm();
  // Whether the stack's news descriptor is readable now.
  bool NewsWaiting() const;

  guard::GuardEngine& engine_;
  platform::TcpStack* stack_ = nullptr;
  guard::TickClock clock_;
  QTimer* Timer1 = nullptr;
  QTimer* pausedFirewall_ = nullptr;  // runs while paused
  QSocketNotifier* news_ = nullptr;   // on the stack's descriptor, once it has one
  bool sleeping_ = false;             // the clock sleeps between wakes
  guard::TickClock::Clock::time_point lastWake_{};
  bool prepareOnly_ = false;  // the timer's next wake is a look's preparation
  // The look the last preparation was for (the stack's NextLookDue then).
  platform::TcpStack::Clock::time_point prepared_ = platform::TcpStack::kNextTick;
  int depth_ = 0;  // wakes under way: a pass's yields nest them
};

}  // namespace ui
