// The control against a real XEmbed tray host (run by tests/support/with-desktop.sh).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

#include "support/notification_area.h"
#include "tray/ctx_sys_tray.h"

namespace {

// The shown icon; a removed one is hidden at once and deleted later.
QSystemTrayIcon* TheIcon() {
  QSystemTrayIcon* shown = nullptr;
  for (QSystemTrayIcon* icon : qApp->findChildren<QSystemTrayIcon*>())
    if (icon->isVisible()) shown = icon;
  return shown;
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
  QStringList raised;
  QObject::connect(tray, &ctxSysTray::MouseDown, [&](std::int16_t b, std::int16_t, float, float) {
    raised << QStringLiteral("MouseDown %1").arg(b);
  });
  QObject::connect(tray, &ctxSysTray::MouseUp, [&](std::int16_t b, std::int16_t, float, float) {
    raised << QStringLiteral("MouseUp %1").arg(b);
  });
  QObject::connect(tray, &ctxSysTray::DblClick,
                   [&](std::int16_t b) { raised << QStringLiteral("DblClick %1").arg(b); });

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

}  // namespace
