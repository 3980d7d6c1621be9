// The control against real tray hosts (run by tests/support/with-desktop.sh): an XEmbed tray
// (trayer) and a StatusNotifierItem host (lxqt-panel).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTest>
#include <vector>

#include "raised_clicks.h"
#include "support/notification_area.h"
#include "tray/ctx_sys_tray.h"

namespace {

// The shown icon, the last of them.
QSystemTrayIcon* TheIcon() {
  const std::vector<QSystemTrayIcon*> shown = support::ShownIcons();
  return shown.empty() ? nullptr : shown.back();
}

// Qt draws balloons on X11 itself, as a top-level widget of its own class.
QWidget* ShownBalloon() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qstrcmp(widget->metaObject()->className(), "QBalloonTip") == 0 && widget->isVisible()) return widget;
  return nullptr;
}

QStringList LabelTexts(QWidget* balloon) {
  QStringList texts;
  for (QLabel* label : balloon->findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  return texts;
}

void Xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

TEST(RealTray, IconDocksShowsItsBalloonAndReportsClicks) {
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
  QWidget host;
  auto* tray = new ctxSysTray(&host);
  tray->SetTrayIcon(support::Picture(QColor(0x20, 0x60, 0xC0)));
  RaisedClicks clicks(tray);
  QStringList& raised = clicks.events;

  tray->AddIconToSystray(QStringLiteral("Velmora By Quenby[xD] Activado"));
  ASSERT_NE(TheIcon(), nullptr);
  // Docked: embedded in the tray host's panel, which sits at the top right.
  ASSERT_TRUE(QTest::qWaitFor([] { return TheIcon()->geometry().right() > 640; }, 5000))
      << "the icon never docked";
  const QRect icon = TheIcon()->geometry();
  EXPECT_FALSE(icon.isEmpty());
  EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(icon));

  tray->Popup(QStringLiteral("Velmora By Quenby[xD] Activado"), QStringLiteral("Seguridad Zelt-Quenby[xD]"),
              1);
  ASSERT_TRUE(QTest::qWaitFor([] { return ShownBalloon() != nullptr; }, 5000)) << "no balloon";
  const QStringList texts = LabelTexts(ShownBalloon());
  EXPECT_TRUE(texts.contains(QStringLiteral("Seguridad Zelt-Quenby[xD]"))) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Velmora By Quenby[xD] Activado")))
      << texts.join('|').toStdString();
  QTest::qWait(500);  // let the balloon finish painting before the picture is taken
  EXPECT_EQ(
      QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                   QStringLiteral(VELMORA_ARTIFACT_DIR "/tray-balloon.png")}),
      0);

  tray->HidePopUp();
  EXPECT_TRUE(QTest::qWaitFor([] { return ShownBalloon() == nullptr; }, 2000)) << "the balloon stayed";

  const QString x = QString::number(icon.center().x());
  const QString y = QString::number(icon.center().y());
  Xdotool({"mousemove", "--sync", x, y, "click", "3"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.contains(QStringLiteral("MouseUp 2")); }, 3000));
  EXPECT_EQ(raised, (QStringList{"MouseDown 2", "MouseUp 2"}));

  raised.clear();
  Xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.contains(QStringLiteral("DblClick 1")); }, 3000))
      << raised.join('|').toStdString();

  delete tray;
  EXPECT_EQ(TheIcon(), nullptr) << "destruction takes the icon out";
}

// The greeting is asked for as soon as the icon is put up, before the tray has docked it: it
// waits for the dock, and then points at the icon rather than at the screen's corner.
TEST(RealTray, ABalloonAskedForBeforeTheDockWaitsForItAndPointsAtTheIcon) {
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
  QWidget host;
  ctxSysTray tray(&host);
  tray.SetTrayIcon(support::Picture(Qt::darkCyan));
  tray.AddIconToSystray(QStringLiteral("Velmora By Quenby[xD] Activado"));
  tray.Popup(QStringLiteral("Velmora By Quenby[xD] Activado"), QStringLiteral("Seguridad Zelt-Quenby[xD]"),
             1);
  EXPECT_EQ(ShownBalloon(), nullptr) << "shown before the icon was docked";
  ASSERT_TRUE(QTest::qWaitFor([] { return ShownBalloon() != nullptr; }, 10000)) << "no balloon";
  EXPECT_GT(TheIcon()->geometry().right(), 640) << "shown before the icon was docked";
  ASSERT_TRUE(QTest::qWaitFor([] { return TheIcon()->geometry().right() > 640; }, 10000))
      << "the icon never docked";
  EXPECT_TRUE(
      ShownBalloon()->frameGeometry().adjusted(-48, -48, 48, 48).contains(TheIcon()->geometry().center()))
      << "the balloon does not point at the icon";
}

// Run with WITH_DESKTOP_TRAY=none: the tray host comes only after the icon was put up.
TEST(LateTrayHost, IconIsKeptAndDocksWhenATrayHostComes) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "this case needs a desktop without a tray host";
  QWidget host;
  ctxSysTray tray(&host);
  tray.SetTrayIcon(support::Picture(Qt::darkRed));
  tray.AddIconToSystray(QStringLiteral("Velmora"));
  tray.Popup(QStringLiteral("dropped: nowhere to show it"), QStringLiteral("Seguridad Zelt-Quenby[xD]"), 1);
  ASSERT_NE(TheIcon(), nullptr);
  EXPECT_TRUE(TheIcon()->geometry().isEmpty());

  QProcess trayHost;
  trayHost.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                            "--height", "32", "--SetDockType", "true"});
  ASSERT_TRUE(trayHost.waitForStarted());
  EXPECT_TRUE(QTest::qWaitFor([] { return TheIcon()->geometry().right() > 640; }, 10000))
      << "the icon did not dock when the tray host came";
  EXPECT_EQ(ShownBalloon(), nullptr);
  trayHost.terminate();
  trayHost.waitForFinished();
}

// What a StatusNotifierItem host sees of the icon, over the session bus.
class StatusNotifierItem {
 public:
  // The item of this process, once the host's watcher holds it.
  bool Find() {
    return QTest::qWaitFor(
        [&] {
          for (const QString& item : WatcherItems()) {
            const QString name = item.section(QLatin1Char('/'), 0, 0);
            if (ProcessOf(name) == getpid()) {
              service_ = name;
              return true;
            }
          }
          return false;
        },
        10000);
  }

  QString MenuPath() {
    const QDBusMessage reply =
        Answer(PropertyGet(service_, QStringLiteral("/StatusNotifierItem"),
                           QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")));
    if (reply.arguments().isEmpty()) return {};
    return reply.arguments().front().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
  }

  struct Entry {
    int id;
    QString label, type;
  };
  // The menu's entries in order, as the host reads them to draw the menu.
  std::vector<Entry> MenuEntries(const QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service_, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = Answer(call);
    std::vector<Entry> entries;
    if (reply.arguments().size() < 2) return entries;
    ReadEntry(reply.arguments().at(1).value<QDBusArgument>(), entries);
    if (!entries.empty()) entries.erase(entries.begin());  // the menu itself
    return entries;
  }

  // A call as the host makes it, not waited for.
  void Call(const QString& path, const QString& interface, const QString& method,
            const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path, interface, method);
    call.setArguments(arguments);
    Bus().asyncCall(call);
  }

 private:
  static QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

  // The item lives in this process: its answer needs this thread's event loop to run.
  static QDBusMessage Answer(const QDBusMessage& call) {
    QDBusPendingCall pending = Bus().asyncCall(call, 5000);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 10000)) return {};
    return pending.reply();
  }

  static QDBusMessage PropertyGet(const QString& service, const QString& path, const QString& interface,
                                  const QString& property) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << property;
    return get;
  }

  static QStringList WatcherItems() {
    const QDBusMessage reply = Bus().call(
        PropertyGet(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                    QStringLiteral("org.kde.StatusNotifierWatcher"),
                    QStringLiteral("RegisteredStatusNotifierItems")),
        QDBus::Block, 5000);
    if (reply.arguments().isEmpty()) return {};
    return reply.arguments().front().value<QDBusVariant>().variant().toStringList();
  }

  static qint64 ProcessOf(const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixProcessID"));
    call << name;
    const QDBusMessage reply = Bus().call(call, QDBus::Block, 5000);
    return reply.arguments().isEmpty() ? -1 : reply.arguments().front().toLongLong();
  }

  // One layout node, (id, properties, children), and the nodes below it.
  static void ReadEntry(const QDBusArgument& node, std::vector<Entry>& entries) {
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    entries.push_back({id, properties.value(QStringLiteral("label")).toString(),
                       properties.value(QStringLiteral("type")).toString()});
    node.beginArray();
    while (!node.atEnd()) {
      QDBusVariant child;
      node >> child;
      ReadEntry(child.variant().value<QDBusArgument>(), entries);
    }
    node.endArray();
    node.endStructure();
  }

  QString service_;
};

// Such a host draws the icon and its menu and reports each click as one Activate call: the
// menu is the program's own, and two activations in time are a double click.
TEST(StatusNotifierHost, TheIconExportsTheMenuAndItsActivationsBecomeTheControlsEvents) {
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  QWidget host;
  auto* tray = new ctxSysTray(&host);
  tray->SetTrayIcon(support::Picture(QColor(0x20, 0x60, 0xC0)));
  QMenu opciones;
  opciones.addAction(QStringLiteral("Mostrar"));
  opciones.addAction(QStringLiteral("Ocultar"));
  opciones.addSeparator();
  QAction* salir = opciones.addAction(QStringLiteral("Salir"));
  bool salirTriggered = false;
  QObject::connect(salir, &QAction::triggered, [&] { salirTriggered = true; });
  tray->SetHostMenu(&opciones);
  RaisedClicks clicks(tray);
  QStringList& raised = clicks.events;
  tray->AddIconToSystray(QStringLiteral("Velmora By Quenby[xD] Activado"));

  StatusNotifierItem item;
  ASSERT_TRUE(item.Find()) << "the host's watcher holds no item of this process";
  const QString menu = item.MenuPath();
  ASSERT_FALSE(menu.isEmpty());
  ASSERT_NE(menu, QStringLiteral("/NO_DBUSMENU"));
  std::vector<StatusNotifierItem::Entry> entries;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (entries = item.MenuEntries(menu)).size() == 4; }, 10000));
  EXPECT_EQ(entries[0].label, QStringLiteral("Mostrar"));
  EXPECT_EQ(entries[1].label, QStringLiteral("Ocultar"));
  EXPECT_EQ(entries[2].type, QStringLiteral("separator"));
  EXPECT_EQ(entries[3].label, QStringLiteral("Salir"));
  item.Call(menu, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
            {entries[3].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  EXPECT_TRUE(QTest::qWaitFor([&] { return salirTriggered; }, 10000))
      << "the host's Salir is not the program's";

  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  const QString sni = QStringLiteral("org.kde.StatusNotifierItem");
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(60000);
  item.Call(QStringLiteral("/StatusNotifierItem"), sni, QStringLiteral("Activate"), {10, 10});
  item.Call(QStringLiteral("/StatusNotifierItem"), sni, QStringLiteral("Activate"), {10, 10});
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.size() == 4; }, 10000));
  EXPECT_EQ(raised, (QStringList{"MouseDown 1", "MouseUp 1", "DblClick 1", "MouseUp 1"}));

  // Where the host reports the right button, it reaches the control as the right button.
  raised.clear();
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
  item.Call(QStringLiteral("/StatusNotifierItem"), sni, QStringLiteral("Activate"), {10, 10});
  item.Call(QStringLiteral("/StatusNotifierItem"), sni, QStringLiteral("ContextMenu"), {10, 10});
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised.size() == 4; }, 10000));
  EXPECT_EQ(raised, (QStringList{"MouseDown 1", "MouseUp 1", "MouseDown 2", "MouseUp 2"}));
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(interval);
  delete tray;
}

}  // namespace
