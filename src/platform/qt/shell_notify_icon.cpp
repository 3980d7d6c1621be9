#include "platform/qt/shell_notify_icon.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <map>
#include <utility>
#include <vector>

#include "platform/qt/ansi_code_page.h"
#include "platform/qt/desktop_notification.h"
#include "platform/qt/shell_handles.h"
#include "platform/qt/twips.h"

namespace platform {
namespace {

// The mouse messages the shell reports for each way Qt says the icon was used.
std::vector<std::uint32_t> MouseMessagesOf(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger: return {WM_LBUTTONDOWN, WM_LBUTTONUP};
    case QSystemTrayIcon::Context: return {WM_RBUTTONDOWN, WM_RBUTTONUP};
    case QSystemTrayIcon::DoubleClick: return {WM_LBUTTONDBLCLK};
    case QSystemTrayIcon::MiddleClick: return {WM_MBUTTONDOWN, WM_MBUTTONUP};
    default: return {};
  }
}

QSystemTrayIcon::MessageIcon BalloonIconOf(std::uint32_t infoFlags) {
  switch (infoFlags) {
    case NIIF_INFO: return QSystemTrayIcon::Information;
    case NIIF_WARNING: return QSystemTrayIcon::Warning;
    case NIIF_ERROR: return QSystemTrayIcon::Critical;
    default: return QSystemTrayIcon::NoIcon;
  }
}

// The icons put up through Shell_NotifyIconA. A child of the application object, so that the
// icons go with it; a new application object gets a new area.
class NotificationArea : public QObject {
 public:
  explicit NotificationArea(QObject* parent) : QObject(parent) {}

  bool Call(std::uint32_t message, const NOTIFYICONDATAA& data) {
    const Key key{data.hWnd, data.uID};
    const auto found = icons_.find(key);
    switch (message) {
      case NIM_ADD: {
        if (found != icons_.end() || data.cbSize != NOTIFYICONDATAA_SIZE) return false;
        Entry& entry = icons_[key];
        entry.icon = new QSystemTrayIcon(this);
        QObject::connect(entry.icon, &QSystemTrayIcon::activated, this,
                         [this, key](QSystemTrayIcon::ActivationReason reason) { Deliver(key, reason); });
        Apply(entry, data);
        entry.icon->show();
        ApplyBalloon(entry, data);
        return true;
      }
      case NIM_MODIFY:
        if (found == icons_.end()) return false;
        Apply(found->second, data);
        ApplyBalloon(found->second, data);
        return true;
      case NIM_DELETE: {
        if (found == icons_.end()) return false;
        QSystemTrayIcon* icon = found->second.icon;
        icons_.erase(found);
        // The delete may come from a handler of this very icon's click, still on the stack.
        icon->disconnect(this);
        icon->hide();
        icon->deleteLater();
        return true;
      }
      default: return false;
    }
  }

 private:
  using Key = std::pair<WindowHandle, std::uint32_t>;
  struct Entry {
    QSystemTrayIcon* icon = nullptr;
    std::uint32_t callbackMessage = 0;
  };

  static void Apply(Entry& entry, const NOTIFYICONDATAA& data) {
    if (data.uFlags & NIF_MESSAGE) entry.callbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON) entry.icon->setIcon(IconOfHandle(data.hIcon));
    if (data.uFlags & NIF_TIP) entry.icon->setToolTip(FromAnsi(data.szTip, sizeof data.szTip));
  }

  static void ApplyBalloon(Entry& entry, const NOTIFYICONDATAA& data) {
    if (!(data.uFlags & NIF_INFO)) return;
    const QString text = FromAnsi(data.szInfo, sizeof data.szInfo);
    const QString title = FromAnsi(data.szInfoTitle, sizeof data.szInfoTitle);
    const QSystemTrayIcon::MessageIcon icon = BalloonIconOf(data.dwInfoFlags);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      // Qt keeps the icon and docks it when a tray host comes, but drops balloons meanwhile.
      if (text.isEmpty())
        HideDesktopNotification();
      else
        ShowDesktopNotification(title, text, icon);
      return;
    }
    // Qt has no call that only hides a balloon; a message with no title and no text takes
    // the shown one down and shows nothing.
    if (text.isEmpty())
      entry.icon->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon);
    else
      entry.icon->showMessage(title, text, icon);
  }

  // Only a callback message of WM_MOUSEMOVE reaches the window as a mouse-move notification.
  void Deliver(const Key& key, QSystemTrayIcon::ActivationReason reason) {
    for (std::uint32_t mouseMessage : MouseMessagesOf(reason)) {
      const auto found = icons_.find(key);
      if (found == icons_.end() || found->second.callbackMessage != WM_MOUSEMOVE) return;
      QWidget* window = WidgetOfHandle(key.first);
      auto* target = dynamic_cast<ShellMouseTarget*>(window);
      if (target == nullptr) return;
      const float x = static_cast<float>(mouseMessage) * TwipsPerPixelX(*window);
      target->OnShellMouseMove(0, 0, x, 0.0f);
    }
  }

  std::map<Key, Entry> icons_;
};

ShellNotifyBackend& Backend() {
  static ShellNotifyBackend backend;
  return backend;
}

NotificationArea* Area() {
  static QPointer<NotificationArea> area;
  if (area.isNull() && QCoreApplication::instance() != nullptr)
    area = new NotificationArea(QCoreApplication::instance());
  return area.data();
}

}  // namespace

bool Shell_NotifyIconA(std::uint32_t dwMessage, NOTIFYICONDATAA* lpData) {
  if (lpData == nullptr) return false;
  if (Backend()) return Backend()(dwMessage, *lpData);
  NotificationArea* area = Area();
  return area != nullptr && area->Call(dwMessage, *lpData);
}

void SetShellNotifyBackend(ShellNotifyBackend backend) { Backend() = std::move(backend); }

}  // namespace platform
