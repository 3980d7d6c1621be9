#include "platform/qt/tray_clicks.h"

#include "platform/qt/notify_icon_data.h"

namespace platform {
namespace {

struct ButtonMessages {
  std::uint32_t down, up, doubleClick;
};

// The buttons a host reports as single clicks; the middle button has no double click.
bool ButtonOf(QSystemTrayIcon::ActivationReason reason, ButtonMessages& messages) {
  switch (reason) {
    case QSystemTrayIcon::Trigger: messages = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}; return true;
    case QSystemTrayIcon::Context: messages = {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK}; return true;
    default: return false;
  }
}

}  // namespace

std::vector<std::uint32_t> TrayClicks::MessagesOf(QSystemTrayIcon::ActivationReason reason, qint64 nowMs,
                                                  int intervalMs) {
  ButtonMessages button{};
  if (ButtonOf(reason, button)) {
    const bool second = reason == lastClick_ && nowMs - lastClickAt_ < intervalMs;
    // A double click ends the pairing: a third click starts a new one.
    lastClick_ = second ? QSystemTrayIcon::Unknown : reason;
    lastClickAt_ = nowMs;
    if (second) return {button.doubleClick, button.up};
    return {button.down, button.up};
  }
  lastClick_ = QSystemTrayIcon::Unknown;
  switch (reason) {
    // Qt saw the double click itself (the XEmbed tray): its first click came as a Trigger.
    case QSystemTrayIcon::DoubleClick: return {WM_LBUTTONDBLCLK};
    case QSystemTrayIcon::MiddleClick: return {WM_MBUTTONDOWN, WM_MBUTTONUP};
    default: return {};
  }
}

}  // namespace platform
