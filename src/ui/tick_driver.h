#pragma once
// The guard's clock: a tick of the engine every 10 ms, stopped while the engine is paused.
#include <QObject>

#include "guard/guard_engine.h"
#include "guard/guard_events.h"

class QTimer;

namespace ui {

class TickDriver final : public QObject, private guard::GuardObserver {
  Q_OBJECT
 public:
  // Ticks `engine`, which must outlive the driver, from now on.
  explicit TickDriver(guard::GuardEngine& engine, QObject* parent = nullptr);
  ~TickDriver() override;

 private:
  void OnPaused() override;
  void OnResumed() override;

  guard::GuardEngine& engine_;
  QTimer* Timer1 = nullptr;
};

}  // namespace ui
