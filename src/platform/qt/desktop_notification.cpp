#include "platform/qt/desktop_notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <optional>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A service that does not answer in this time gets no more waiting.
constexpr int kAnswerTimeoutMs = 2000;
// Normal: a balloon is a passing note whatever its icon. A critical notification stays until
// the user closes it, so a flood's ban balloons would pile up on the screen.
constexpr uchar kUrgencyNormal = 1;

struct Balloon {
  QString title;
  QString message;
  QSystemTrayIcon::MessageIcon icon;
};

QString IconName(QSystemTrayIcon::MessageIcon icon) {
  switch (icon) {
    case QSystemTrayIcon::Information: return QStringLiteral("dialog-information");
    case QSystemTrayIcon::Warning: return QStringLiteral("dialog-warning");
    case QSystemTrayIcon::Critical: return QStringLiteral("dialog-error");
    default: return QString();
  }
}

QDBusMessage Call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

// The one notification on screen. Its id comes back asynchronously, so a balloon asked for
// before it has would be sent with nothing to replace and stack beside the shown one: it
// waits for the answer instead (only the newest waiting one counts).
class Notifications {
 public:
  void Show(const Balloon& balloon) {
    if (sending_) {
      waiting_ = balloon;
      closeWhenAnswered_ = false;
      return;
    }
    Send(balloon);
  }

  void Hide() {
    waiting_.reset();
    if (sending_) {
      closeWhenAnswered_ = true;
      return;
    }
    Close(QDBus::NoBlock);
  }

  void HideNow() {
    waiting_.reset();
    if (sending_) {
      sending_->waitForFinished();
      TakeId(*sending_);
      sending_.reset();
      ++sent_;  // the answer's handler, when it runs, has nothing left to do
    }
    closeWhenAnswered_ = false;
    Close(QDBus::Block);
  }

 private:
  void Send(const Balloon& balloon) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = Call(QStringLiteral("Notify"));
    // No actions: a balloon offers none, and a service may show a notification with actions
    // as a dialog that waits for an answer.
    call << QCoreApplication::applicationName() << shownId_ << IconName(balloon.icon) << balloon.title
         << balloon.message << QStringList()
         << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(kUrgencyNormal)}} << qint32{-1};
    sending_ = bus.asyncCall(call, kAnswerTimeoutMs);
    const quint64 serial = ++sent_;
    auto* watcher = new QDBusPendingCallWatcher(*sending_, QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [this, serial](QDBusPendingCallWatcher* done) {
                       done->deleteLater();
                       if (serial == sent_) Answered(*done);
                     });
  }

  void Answered(const QDBusPendingCall& answer) {
    TakeId(answer);
    sending_.reset();
    if (closeWhenAnswered_) {
      closeWhenAnswered_ = false;
      Close(QDBus::NoBlock);
    } else if (waiting_) {
      const Balloon next = *waiting_;
      waiting_.reset();
      Send(next);
    }
  }

  void TakeId(const QDBusPendingCall& answer) {
    const QDBusPendingReply<quint32> reply = answer;
    if (reply.isValid()) shownId_ = reply.value();
  }

  void Close(QDBus::CallMode mode) {
    if (shownId_ == 0) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      QDBusMessage call = Call(QStringLiteral("CloseNotification"));
      call << shownId_;
      bus.call(call, mode, kAnswerTimeoutMs);
    }
    shownId_ = 0;
  }

  quint32 shownId_ = 0;
  std::optional<QDBusPendingCall> sending_;
  quint64 sent_ = 0;
  std::optional<Balloon> waiting_;
  bool closeWhenAnswered_ = false;
};

// Never destroyed: a call still pending must not be torn down after the application object.
Notifications& TheNotifications() {
  static auto& notifications = *new Notifications;
  return notifications;
}

}  // namespace

void ShowDesktopNotification(const QString& title, const QString& message,
                             QSystemTrayIcon::MessageIcon icon) {
  TheNotifications().Show({title, message, icon});
}

void HideDesktopNotification() { TheNotifications().Hide(); }

void HideDesktopNotificationNow() { TheNotifications().HideNow(); }

}  // namespace platform
