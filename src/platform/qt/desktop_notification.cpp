#include "platform/qt/desktop_notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The id of the notification on screen, so that the next one replaces it and a clear
// closes it: one balloon at a time, as over a tray icon.
quint32 shownId = 0;
// Counts clears, so that an answer arriving after a clear closes what it names at once.
quint64 clears = 0;

QDBusMessage Call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

bool ServiceThere(const QDBusConnection& bus) {
  return bus.isConnected() && bus.interface() != nullptr &&
         bus.interface()->isServiceRegistered(kService).value();
}

QString IconName(QSystemTrayIcon::MessageIcon icon) {
  switch (icon) {
    case QSystemTrayIcon::Information: return QStringLiteral("dialog-information");
    case QSystemTrayIcon::Warning: return QStringLiteral("dialog-warning");
    case QSystemTrayIcon::Critical: return QStringLiteral("dialog-error");
    default: return QString();
  }
}

}  // namespace

void ShowDesktopNotification(const QString& title, const QString& message,
                             QSystemTrayIcon::MessageIcon icon) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!ServiceThere(bus)) return;
  QDBusMessage call = Call(QStringLiteral("Notify"));
  call << QCoreApplication::applicationName() << shownId << IconName(icon) << title << message
       << QStringList() << QVariantMap() << qint32{-1};
  // Asynchronous: the user-interface thread never waits on the notification service.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  const quint64 clearsBefore = clears;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [clearsBefore](QDBusPendingCallWatcher* done) {
                     const QDBusPendingReply<quint32> reply = *done;
                     done->deleteLater();
                     if (!reply.isValid()) return;
                     shownId = reply.value();
                     if (clears != clearsBefore) HideDesktopNotification();
                   });
}

void HideDesktopNotification() {
  ++clears;
  if (shownId == 0) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call = Call(QStringLiteral("CloseNotification"));
    call << shownId;
    bus.call(call, QDBus::NoBlock);
  }
  shownId = 0;
}

}  // namespace platform
