#include "platform/qt/shell_notify_icon.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/qt/ansi_code_page.h"
#include "platform/qt/desktop_notification.h"
#include "platform/qt/shell_handles.h"
#include "platform/qt/tray_clicks.h"
#include "platform/qt/twips.h"

namespace platform {
namespace {

// A balloon held back until the icon is docked gives up waiting after this long.
constexpr int kDockBoundMs = 5000;
constexpr int kDockPollMs = 20;

QSystemTrayIcon::MessageIcon BalloonIconOf(std::uint32_t infoFlags) {
  switch (infoFlags) {
    case NIIF_INFO: return QSystemTrayIcon::Information;
    case NIIF_WARNING: return QSystemTrayIcon::Warning;
    case NIIF_ERROR: return QSystemTrayIcon::Critical;
    default: return QSystemTrayIcon::NoIcon;
  }
}

// Qt draws a balloon itself only where it knows the icon's place on the screen, on an XEmbed
// tray. A StatusNotifierItem host draws the icon itself (Qt knows no place for it), and
// without a tray host there is no icon: the notification service shows those balloons.
bool QtDrawsBalloons(const QSystemTrayIcon& icon) { return !icon.geometry().isEmpty(); }

// Until the tray host has embedded it, Qt's window for the icon stands at the screen's
// origin, and a balloon shown then points at that corner.
bool Docked(const QSystemTrayIcon& icon) {
  const QRect at = icon.geometry();
  return !at.isEmpty() && at.topLeft() != QPoint(0, 0);
}

// A StatusNotifierItem host draws the icon's menu itself and reports no right click; an
// XEmbed tray reports the clicks and leaves the menu to the program.
bool HostDrawsTheMenu(const QSystemTrayIcon& icon) {
  return QSystemTrayIcon::isSystemTrayAvailable() && !QtDrawsBalloons(icon);
}

struct Balloon {
  QString title;
  QString text;
  QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
};

// The icons put up through Shell_NotifyIconA. A child of the application object, so that the
// icons go with it; a new application object gets a new area.
class NotificationArea : public QObject {
 public:
  using Key = std::pair<WindowHandle, std::uint32_t>;

  explicit NotificationArea(QObject* parent) : QObject(parent) { clock_.start(); }
  // The icons are children and go with the area; the exported menus have no parent.
  ~NotificationArea() override {
    for (auto& [key, entry] : icons_) delete entry.menu;
  }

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
        entry.dockWait = new QTimer(this);
        entry.dockWait->setInterval(kDockPollMs);
        QObject::connect(entry.dockWait, &QTimer::timeout, this, [this, key] { ShowHeldOnceDocked(key); });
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
        const Entry entry = found->second;
        icons_.erase(found);
        // Its balloon goes with the icon. The program may end right after this call, without
        // running the event loop again, so the notification service must have had it by then.
        if (!QtDrawsBalloons(*entry.icon)) HideDesktopNotificationNow();
        // The delete may come from a handler of this very icon's click, still on the stack.
        entry.icon->disconnect(this);
        entry.icon->hide();
        entry.icon->deleteLater();
        entry.dockWait->deleteLater();
        if (entry.menu != nullptr) entry.menu->deleteLater();
        return true;
      }
      default: return false;
    }
  }

  bool SetMenu(const Key& key, QMenu* menu) {
    const auto found = icons_.find(key);
    if (found == icons_.end()) return false;
    Entry& entry = found->second;
    if (!HostDrawsTheMenu(*entry.icon)) return true;
    if (entry.menu != nullptr) entry.menu->deleteLater();
    entry.menu = nullptr;
    if (menu != nullptr) {
      // The host shows the same entries, and a click on one triggers the program's own
      // action. A menu of its own, so that the program's menu keeps opening as a pop-up.
      entry.menu = new QMenu();
      entry.menu->addActions(menu->actions());
    }
    entry.icon->setContextMenu(entry.menu);
    return true;
  }

 private:
  struct Entry {
    QSystemTrayIcon* icon = nullptr;
    std::uint32_t callbackMessage = 0;
    TrayClicks clicks;
    // The balloon asked for before the icon was docked, and the wait for the dock.
    std::optional<Balloon> held;
    QTimer* dockWait = nullptr;
    QElapsedTimer waitingSince;
    QMenu* menu = nullptr;
  };

  static void Apply(Entry& entry, const NOTIFYICONDATAA& data) {
    if (data.uFlags & NIF_MESSAGE) entry.callbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON) entry.icon->setIcon(IconOfHandle(data.hIcon));
    if (data.uFlags & NIF_TIP) entry.icon->setToolTip(FromAnsi(data.szTip, sizeof data.szTip));
  }

  // One balloon at a time: a new one takes the place of the shown one, an empty one takes
  // the shown one down and shows nothing.
  static void ApplyBalloon(Entry& entry, const NOTIFYICONDATAA& data) {
    if (!(data.uFlags & NIF_INFO)) return;
    const Balloon balloon{FromAnsi(data.szInfoTitle, sizeof data.szInfoTitle),
                          FromAnsi(data.szInfo, sizeof data.szInfo), BalloonIconOf(data.dwInfoFlags)};
    entry.held.reset();
    if (!QtDrawsBalloons(*entry.icon)) {
      entry.dockWait->stop();
      if (balloon.text.isEmpty())
        HideDesktopNotification();
      else
        ShowDesktopNotification(balloon.title, balloon.text, balloon.icon);
      return;
    }
    if (balloon.text.isEmpty()) {
      entry.dockWait->stop();
      // Qt has no call that only hides a balloon; a message with no title and no text takes
      // the shown one down and shows nothing.
      entry.icon->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon);
      return;
    }
    if (Docked(*entry.icon)) {
      entry.icon->showMessage(balloon.title, balloon.text, balloon.icon);
      return;
    }
    entry.held = balloon;
    if (!entry.dockWait->isActive()) {
      entry.waitingSince.start();
      entry.dockWait->start();
    }
  }

  void ShowHeldOnceDocked(const Key& key) {
    const auto found = icons_.find(key);
    if (found == icons_.end()) return;
    Entry& entry = found->second;
    if (!Docked(*entry.icon) && entry.waitingSince.elapsed() < kDockBoundMs) return;
    entry.dockWait->stop();
    if (!entry.held) return;
    const Balloon balloon = *entry.held;
    entry.held.reset();
    entry.icon->showMessage(balloon.title, balloon.text, balloon.icon);
  }

  // Only a callback message of WM_MOUSEMOVE reaches the window as a mouse-move notification.
  void Deliver(const Key& key, QSystemTrayIcon::ActivationReason reason) {
    const auto first = icons_.find(key);
    if (first == icons_.end()) return;
    const std::vector<std::uint32_t> messages = first->second.clicks.MessagesOf(
        reason, clock_.elapsed(), QGuiApplication::styleHints()->mouseDoubleClickInterval());
    for (std::uint32_t mouseMessage : messages) {
      // A handler of the last message may have taken the icon down.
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
  QElapsedTimer clock_;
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

bool SetNotifyIconMenu(WindowHandle hWnd, std::uint32_t uID, QMenu* menu) {
  NotificationArea* area = Area();
  return area != nullptr && area->SetMenu({hWnd, uID}, menu);
}

void SetShellNotifyBackend(ShellNotifyBackend backend) { Backend() = std::move(backend); }

}  // namespace platform
