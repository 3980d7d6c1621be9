#pragma once
// The shell's mouse messages for each way Qt reports a tray icon used. A host that reports
// only activations (a StatusNotifierItem host calls Activate once per click) gives no double
// click of its own: two activations of one button within the desktop's double-click interval
// make one, in the order the shell reports a double click: down, up, double click, up.
#include <QSystemTrayIcon>
#include <QtGlobal>
#include <cstdint>
#include <vector>

namespace platform {

class TrayClicks {
 public:
  // `nowMs` is a monotonic time; `intervalMs` the double-click interval. Each click is
  // reported at once, never held back to see whether a second one follows.
  std::vector<std::uint32_t> MessagesOf(QSystemTrayIcon::ActivationReason reason, qint64 nowMs,
                                        int intervalMs);

 private:
  // The last single click, which the next one of the same button may make a double click.
  QSystemTrayIcon::ActivationReason lastClick_ = QSystemTrayIcon::Unknown;
  qint64 lastClickAt_ = 0;
};

}  // namespace platform
