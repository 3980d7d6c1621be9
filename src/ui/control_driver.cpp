#include "ui/control_driver.h"

#include <QSocketNotifier>
#include <QTimer>

namespace ui {

ControlDriver::ControlDriver(platform::ControlServer& server, QObject* parent)
    : QObject(parent), server_(server) {
  readable_ = new QSocketNotifier(server_.Descriptor(), QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &ControlDriver::Serve);
  deadline_ = new QTimer(this);
  deadline_->setSingleShot(true);
  connect(deadline_, &QTimer::timeout, this, &ControlDriver::Serve);
}

void ControlDriver::Serve() {
  // Serve runs nested in a scan pass's yield at most, never in itself: an answer does not
  // yield, but a notifier or the timer delivered while one is given would find the
  // connection half-served. A call it turns away comes again (the descriptor stays readable).
  if (serving_) return;
  serving_ = true;
  server_.Serve(platform::ControlServer::Clock::now());
  serving_ = false;
  const auto next = server_.TimeToNextDeadline(platform::ControlServer::Clock::now());
  if (next.count() < 0) {
    deadline_->stop();
  } else {
    deadline_->start(static_cast<int>(next.count()));
  }
}

}  // namespace ui
