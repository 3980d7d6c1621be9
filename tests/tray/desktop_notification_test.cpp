// Balloons with no tray host: run on a private session bus (dbus-run-session), where this
// test plays the desktop's notification service itself, on a thread of its own so that it
// answers while the control waits for it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QMutex>
#include <QMutexLocker>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QVariantMap>
#include <vector>

#include "support/notification_area.h"
#include "tray/ctx_sys_tray.h"

namespace {

struct Shown {
  uint replaces;
  QString icon, summary, body;
  QStringList actions;
  QVariant urgency;
};

class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<Shown> shown() const {
    QMutexLocker lock(&mutex_);
    return shown_;
  }
  std::vector<uint> closed() const {
    QMutexLocker lock(&mutex_);
    return closed_;
  }

 public slots:
  // Ids from 41 up, one for each new notification; a replaced one keeps its id.
  uint Notify(const QString&, uint replaces_id, const QString& app_icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    QMutexLocker lock(&mutex_);
    shown_.push_back({replaces_id, app_icon, summary, body, actions, hints.value(QStringLiteral("urgency"))});
    return replaces_id != 0 ? replaces_id : ++lastId_;
  }
  void CloseNotification(uint id) {
    QMutexLocker lock(&mutex_);
    closed_.push_back(id);
  }

 private:
  mutable QMutex mutex_;
  std::vector<Shown> shown_;
  std::vector<uint> closed_;
  uint lastId_ = 40;
};

class NoTrayHost : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_TRUE(daemon.isConnected()) << "run under dbus-run-session";
    thread.start();
    service.moveToThread(&thread);
    ASSERT_TRUE(daemon.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(daemon.registerService(QStringLiteral("org.freedesktop.Notifications")));
    tray = new ctxSysTray(&host);
    tray->SetTrayIcon(support::Picture(Qt::red));
  }
  void TearDown() override {
    delete tray;
    daemon.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    daemon.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    thread.quit();
    thread.wait();
  }

  bool ShownCountIs(std::size_t count) {
    return QTest::qWaitFor([&] { return service.shown().size() == count; }, 10000);
  }

  QDBusConnection daemon =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-daemon"));
  QThread thread;
  FakeNotificationService service;
  QWidget host;
  ctxSysTray* tray = nullptr;
};

TEST_F(NoTrayHost, ABalloonIsANotificationWithoutActionsAtNormalUrgency) {
  tray->AddIconToSystray(QStringLiteral("Velmora"));
  tray->Popup(QStringLiteral("Ataque Dos Detectado - Ip Bloqueda = 10.9.8.7"),
              QStringLiteral("Seguridad Zelt-Quenby[xD]"), 3);
  ASSERT_TRUE(ShownCountIs(1)) << "the first add's empty balloon posts nothing";
  const Shown first = service.shown().front();
  EXPECT_EQ(first.summary, QStringLiteral("Seguridad Zelt-Quenby[xD]"));
  EXPECT_EQ(first.body, QStringLiteral("Ataque Dos Detectado - Ip Bloqueda = 10.9.8.7"));
  EXPECT_EQ(first.icon, QStringLiteral("dialog-error"));
  EXPECT_EQ(first.replaces, 0u);
  EXPECT_TRUE(first.actions.isEmpty());
  EXPECT_EQ(first.urgency, QVariant::fromValue(uchar{1}));
}

// A flood asks for many balloons before the service has answered for the first: only the
// newest follows, in the first one's place.
TEST_F(NoTrayHost, BalloonsAskedForMeanwhileWaitAndReplaceTheShownOne) {
  tray->AddIconToSystray(QStringLiteral("Velmora"));
  for (int k = 0; k < 50; ++k)
    tray->Popup(QStringLiteral("Ataque Dos Detectado - Ip Bloqueda = 10.0.0.%1").arg(k),
                QStringLiteral("Seguridad Zelt-Quenby[xD]"), 3);
  ASSERT_TRUE(ShownCountIs(2));
  const std::vector<Shown> shown = service.shown();
  EXPECT_EQ(shown[0].body, QStringLiteral("Ataque Dos Detectado - Ip Bloqueda = 10.0.0.0"));
  EXPECT_EQ(shown[1].body, QStringLiteral("Ataque Dos Detectado - Ip Bloqueda = 10.0.0.49"));
  EXPECT_EQ(shown[1].replaces, 41u);

  tray->Popup(QStringLiteral("Velmora By Quenby[xD] Activado"), QStringLiteral("Año"), 1);
  ASSERT_TRUE(ShownCountIs(3));
  EXPECT_EQ(service.shown()[2].replaces, 41u) << "one balloon at a time";
  EXPECT_EQ(service.shown()[2].summary, QStringLiteral("Año"));
  EXPECT_EQ(service.shown()[2].icon, QStringLiteral("dialog-information"));
}

TEST_F(NoTrayHost, AnEmptyBalloonTakesTheShownOneDownAndPostsNothing) {
  tray->AddIconToSystray(QStringLiteral("Velmora"));
  // A clear before the service has answered still closes that balloon, once the answer comes.
  tray->Popup(QStringLiteral("brief"), QStringLiteral("t"), 2);
  tray->HidePopUp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.closed() == std::vector<uint>{41}; }, 10000));

  // Hidden, the next balloon is a new notification; one asked for before its answer waits
  // for it, so once that one is shown the first has been answered.
  tray->Popup(QStringLiteral("one"), QStringLiteral("t"), 1);
  tray->Popup(QStringLiteral("two"), QStringLiteral("t"), 1);
  ASSERT_TRUE(ShownCountIs(3));
  EXPECT_EQ(service.shown()[1].replaces, 0u);
  EXPECT_EQ(service.shown()[2].replaces, 42u);
  tray->HidePopUp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.closed().size() == 2; }, 10000));
  EXPECT_EQ(service.closed().back(), 42u);
  EXPECT_EQ(service.shown().size(), 3u);
}

// The program ends right after taking its icon down, without running the event loop again:
// the balloon must be gone by the time the call returns, even one still unanswered.
TEST_F(NoTrayHost, TakingTheIconDownTakesItsBalloonDownAtOnce) {
  tray->AddIconToSystray(QStringLiteral("Velmora"));
  tray->Popup(QStringLiteral("Velmora By Quenby[xD] Activado"), QStringLiteral("Seguridad Zelt-Quenby[xD]"),
              1);
  tray->RemoveIconFromSystray();
  EXPECT_EQ(service.closed(), std::vector<uint>{41});
}

}  // namespace

#include "desktop_notification_test.moc"
