// Balloons with no tray host: run on a private session bus (dbus-run-session), where this
// test plays the desktop's notification service itself.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVariantMap>
#include <vector>

#include "support/notification_area.h"
#include "tray/ctx_sys_tray.h"

namespace {

class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    uint replaces;
    QString icon, summary, body;
  };
  std::vector<Shown> shown;
  std::vector<uint> closed;

 public slots:
  uint Notify(const QString&, uint replaces_id, const QString& app_icon, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap&, int) {
    shown.push_back({replaces_id, app_icon, summary, body});
    return 40 + static_cast<uint>(shown.size());
  }
  void CloseNotification(uint id) { closed.push_back(id); }
};

TEST(NoTrayHost, BalloonsGoToTheDesktopsNotificationService) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  QDBusConnection daemon =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-daemon"));
  ASSERT_TRUE(daemon.isConnected()) << "run under dbus-run-session";
  FakeNotificationService service;
  ASSERT_TRUE(daemon.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                    QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(daemon.registerService(QStringLiteral("org.freedesktop.Notifications")));

  QWidget host;
  auto* tray = new ctxSysTray(&host);
  tray->SetTrayIcon(support::Picture(Qt::red));
  tray->AddIconToSystray(QStringLiteral("Velmora"));
  tray->Popup(QStringLiteral("Ataque Dos Detectado - Ip Bloqueda = 10.9.8.7"),
              QStringLiteral("Seguridad Zelt-Quenby[xD]"), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.shown.size() == 1; }, 5000));
  EXPECT_EQ(service.shown[0].summary, QStringLiteral("Seguridad Zelt-Quenby[xD]"));
  EXPECT_EQ(service.shown[0].body, QStringLiteral("Ataque Dos Detectado - Ip Bloqueda = 10.9.8.7"));
  EXPECT_EQ(service.shown[0].icon, QStringLiteral("dialog-error"));
  EXPECT_EQ(service.shown[0].replaces, 0u);
  QTest::qWait(1000);  // the service's answer, with the id, comes back asynchronously

  tray->Popup(QStringLiteral("Velmora By Quenby[xD] Activado"), QStringLiteral("Año"), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.shown.size() == 2; }, 5000));
  EXPECT_EQ(service.shown[1].replaces, 41u) << "one balloon at a time";
  EXPECT_EQ(service.shown[1].summary, QStringLiteral("Año"));
  EXPECT_EQ(service.shown[1].icon, QStringLiteral("dialog-information"));
  QTest::qWait(1000);

  tray->HidePopUp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !service.closed.empty(); }, 5000));
  EXPECT_EQ(service.closed, std::vector<uint>{42});
  EXPECT_EQ(service.shown.size(), 2u);

  // A clear before the service has answered still closes that balloon, once the answer comes.
  tray->Popup(QStringLiteral("brief"), QStringLiteral("t"), 2);
  tray->HidePopUp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.closed.size() == 2; }, 5000));
  EXPECT_EQ(service.shown.back().replaces, 0u);
  EXPECT_EQ(service.closed.back(), 43u);
  delete tray;
}

}  // namespace

#include "desktop_notification_test.moc"
