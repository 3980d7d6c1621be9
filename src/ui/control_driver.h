#pragma once
// The control socket on Qt's event loop: Serve when its descriptor is readable, and again
// when the earliest connection's time runs out, so that a client that went quiet is closed
// on time even while nothing else happens.
#include <QObject>

#include "platform/control/control_server.h"

class QSocketNotifier;
class QTimer;

namespace ui {

class ControlDriver final : public QObject {
  Q_OBJECT
 public:
  // Drives `server`, which must be listening and outlive the driver.
  explicit ControlDriver(platform::ControlServer& server, QObject* parent = nullptr);

 private:
  void Serve();

  platform::ControlServer& server_;
  QSocketNotifier* readable_ = nullptr;
  QTimer* deadline_ = nullptr;
  bool serving_ = false;
};

}  // namespace ui
