#include "ui/tick_driver.h"

#include <QTimer>

namespace ui {

TickDriver::TickDriver(guard::GuardEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer1->setInterval(10);
  // Queued, so each timeout is a posted event that a scan pass's yields can deliver: ticks
  // nest inside a pass. Qt never re-enters a timer's own handler from its timeout.
  connect(
      Timer1, &QTimer::timeout, this, [this] { engine_.Tick(); }, Qt::QueuedConnection);
  if (!engine_.IsPaused()) Timer1->start();
  engine_.Attach(*this);
}

TickDriver::~TickDriver() { engine_.Detach(*this); }

void TickDriver::OnPaused() { Timer1->stop(); }

void TickDriver::OnResumed() { Timer1->start(); }

}  // namespace ui
