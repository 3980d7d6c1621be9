// The main window as laid out: positions, sizes, captions, fonts, focus, menus, pictures.
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <set>
#include <string>

#include "tray/ctx_sys_tray.h"
#include "window_fixture.h"

namespace ui_test {
namespace {

// Each control's container, and the pixels a 96-DPI screen must show for its twips,
// worked out by hand (15 twips a pixel).
struct Placement {
  const char* name;
  const char* container;
  QRect pixels;
};

const Placement kPlacements[] = {
    {"Frame1", "FrmMain", {3, 4, 241, 193}},    {"List1", "Frame1", {8, 16, 225, 147}},
    {"Label1", "Frame1", {8, 168, 225, 17}},    {"Command2", "Frame1", {137, 168, 47, 21}},
    {"Command1", "Frame1", {185, 168, 47, 21}}, {"Frame2", "FrmMain", {251, 4, 385, 193}},
    {"List2", "Frame2", {8, 16, 137, 160}},     {"List3", "Frame2", {152, 16, 81, 160}},
    {"List4", "Frame2", {240, 16, 65, 160}},    {"List5", "Frame2", {312, 16, 65, 160}},
    {"Label2", "Frame2", {8, 176, 59, 13}},     {"Label3", "Frame2", {152, 176, 73, 13}},
    {"Label4", "Frame2", {240, 176, 66, 13}},   {"Label6", "Frame2", {312, 176, 59, 13}},
    {"Label5", "FrmMain", {96, 202, 429, 16}},
};

class LayoutTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window = std::make_unique<TestWindow>(folder.path(), 0);
  }
};

TEST_F(LayoutTest, EveryControlStandsInItsContainer) {
  for (const Placement& p : kPlacements) {
    auto* control = Find<QWidget>(p.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->parentWidget()->objectName(), QLatin1String(p.container)) << p.name;
  }
  EXPECT_EQ(Find<ctxSysTray>("icono")->parentWidget()->objectName(), QStringLiteral("Frame1"));
}

TEST_F(LayoutTest, At96DpiThePixelFiguresHold) {
  if (window->logicalDpiX() != 96 || window->logicalDpiY() != 96) GTEST_SKIP() << "screen is not 96 DPI";
  for (const Placement& p : kPlacements) EXPECT_EQ(Find<QWidget>(p.name)->geometry(), p.pixels) << p.name;
  EXPECT_EQ(Find<ctxSysTray>("icono")->pos(), QPoint(128, 168));
  EXPECT_EQ(window->size(), QSize(642, 224));
}

TEST_F(LayoutTest, CaptionsAreTheSystemsOwnTexts) {
  const struct {
    const char* name;
    QString caption;
  } captions[] = {
      {"Frame1", QStringLiteral("Ips Corruptas")},
      {"Label1", QStringLiteral("Total Conexiones = ")},
      {"Command2", QStringLiteral("Pausa")},
      {"Command1", QStringLiteral("Ver log")},
      {"Frame2", QStringLiteral("Trafico de Red")},
      {"Label2", QStringLiteral("Ip Remota")},
      {"Label3", QStringLiteral("Puerto Local")},
      {"Label4", QStringLiteral("Conexiones")},
      {"Label6", QStringLiteral("Permitidos")},
      {"Label5", QStringLiteral("Aplicación diseñada y programada por QuenbyGratis gracias a Pellam =P  ")},
  };
  for (const auto& c : captions) {
    QWidget* control = Find<QWidget>(c.name);
    QString text;
    if (auto* frame = qobject_cast<QGroupBox*>(control)) text = frame->title();
    if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(control)) text = button->text();
    EXPECT_EQ(text, c.caption) << c.name;
  }
}

TEST_F(LayoutTest, WindowCaptionEndsInTenBlanksAfterAHostName) {
  const QString caption = window->windowTitle();
  const QString prefix = QStringLiteral("Velmora by Pellam | ");
  ASSERT_TRUE(caption.startsWith(prefix));
  ASSERT_TRUE(caption.endsWith(QString(10, QLatin1Char(' '))));
  const QString host = caption.mid(prefix.size(), caption.size() - prefix.size() - 10);
  EXPECT_FALSE(host.isEmpty());
  EXPECT_FALSE(host.endsWith(QLatin1Char(' ')));
  EXPECT_TRUE(host.contains(QLatin1Char('.'))) << qPrintable(host);
}

TEST_F(LayoutTest, WindowHasAFixedSizeAndNoMaximiseButton) {
  const QSize size = window->size();
  EXPECT_EQ(window->minimumSize(), size);
  EXPECT_EQ(window->maximumSize(), size);
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  window->show();
  window->resize(size * 2);
  EXPECT_EQ(window->size(), size);
  EXPECT_EQ(window->findChild<QMenuBar*>(), nullptr);
}

TEST_F(LayoutTest, HeadingsAndCreditLineAskForTheirFontsAndFitTheirBoxes) {
  for (const char* name : {"Label2", "Label3", "Label4", "Label6"}) {
    const auto* heading = Find<QLabel>(name);
    EXPECT_EQ(heading->font().family(), QStringLiteral("MS Sans Serif")) << name;
    EXPECT_DOUBLE_EQ(heading->font().pointSizeF(), 8.25) << name;
    EXPECT_EQ(heading->font().weight(), QFont::Bold) << name;
    EXPECT_LE(heading->fontMetrics().horizontalAdvance(heading->text()), heading->width()) << name;
  }
  const auto* credits = Find<QLabel>("Label5");
  EXPECT_EQ(credits->font().family(), QStringLiteral("Tahoma"));
  EXPECT_DOUBLE_EQ(credits->font().pointSizeF(), 9.75);
  EXPECT_EQ(credits->font().weight(), QFont::Normal);
  EXPECT_LE(credits->fontMetrics().horizontalAdvance(credits->text().trimmed()), credits->width());
  // Every other control keeps the standard font, the one the boxes were sized for.
  const QFont standard = window->font();
  EXPECT_EQ(standard.family(), QStringLiteral("MS Sans Serif"));
  EXPECT_DOUBLE_EQ(standard.pointSizeF(), 8.25);
  EXPECT_EQ(standard.weight(), QFont::Normal);
  for (const char* name : {"Frame1", "Label1", "Command1", "Command2", "List1", "List2", "Frame2"}) {
    EXPECT_EQ(Find<QWidget>(name)->font(), standard) << name;
  }
  for (const char* name : {"Command1", "Command2"}) {
    const auto* button = Find<QPushButton>(name);
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width()) << name;
  }
  // The total of a two-digit table stays clear of the tray control and the buttons.
  const auto* total = Find<QLabel>("Label1");
  EXPECT_LE(total->x() + total->fontMetrics().horizontalAdvance(QStringLiteral("Total Conexiones =  57")),
            Find<QWidget>("icono")->x());
}

TEST_F(LayoutTest, TabVisitsTheFocusableControlsInTabIndexOrder) {
  window->show();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  Find<QWidget>("List1")->setFocus();
  const char* order[] = {"List1", "Command1", "List4", "List3", "List2", "Command2", "List5", "List1"};
  for (const char* expected : order) {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(expected));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
}

TEST_F(LayoutTest, MenusAreHiddenPopupsWithTheirItems) {
  auto captions = [](const QMenu* menu) {
    QStringList texts;
    for (const QAction* item : menu->actions()) {
      texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
      EXPECT_TRUE(item->shortcut().isEmpty());
      EXPECT_FALSE(item->isCheckable());
      EXPECT_FALSE(item->text().contains(QLatin1Char('&')));
    }
    return texts;
  };
  const auto* menu = Find<QMenu>("Menu");
  const auto* opciones = Find<QMenu>("opciones");
  EXPECT_EQ(menu->title(), QStringLiteral("Menu"));
  EXPECT_EQ(opciones->title(), QStringLiteral("Opciones"));
  EXPECT_EQ(captions(menu), QStringList({"Banear Ip", "Desbanear Ip"}));
  EXPECT_EQ(captions(opciones), QStringList({"Mostrar", "Ocultar", "-", "Salir"}));
  EXPECT_FALSE(menu->isVisible());
  EXPECT_FALSE(opciones->isVisible());
}

TEST_F(LayoutTest, ListsAreUnsortedSingleSelectionViews) {
  for (const char* name : {"List1", "List2", "List3", "List4", "List5"}) {
    const auto* list = Find<QListView>(name);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection) << name;
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers) << name;
  }
  window->State().List1.Append("9.9.9.9");
  window->State().List1.Append("1.1.1.1");
  QApplication::processEvents();
  const QAbstractItemModel* model = Find<QListView>("List1")->model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("9.9.9.9"));
  EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("1.1.1.1"));
}

// The longest texts, IPv6 prefixes, in the narrowest columns: each row is as wide as its
// list, the text elided there, and no list scrolls sideways or grows.
TEST_F(LayoutTest, LongTextsAreElidedWithinTheirColumns) {
  const QString longest = QStringLiteral("2001:db8:1234:5678:9abc:def0:1234:5678");
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  for (const char* name : {"List1", "List2", "List5"}) {
    auto* list = Find<QListView>(name);
    const QRect before = list->geometry();
    guard::TextList& texts = name == std::string("List1")   ? window->State().List1
                             : name == std::string("List2") ? window->State().List2
                                                            : window->State().List5;
    texts.Append("10.0.0.1");
    texts.Append(longest.toStdString());
    QApplication::processEvents();
    const QAbstractItemModel* model = list->model();
    ASSERT_EQ(model->rowCount(), texts.Count()) << name;
    const QRect row = list->visualRect(model->index(texts.Count() - 1, 0));
    EXPECT_EQ(row.width(), list->viewport()->width()) << name;
    // The ban list is wide enough for it; the tally's address column and the ports' are not.
    if (name != std::string("List1")) {
      EXPECT_LT(row.width(), list->fontMetrics().horizontalAdvance(longest)) << name;
    }
    EXPECT_EQ(list->visualRect(model->index(texts.Count() - 2, 0)).width(), row.width()) << name;
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << name;
    EXPECT_EQ(list->geometry(), before) << name;
    EXPECT_EQ(list->textElideMode(), Qt::ElideRight) << name;
  }
}

TEST_F(LayoutTest, Timer1RunsEveryTenMillisecondsFromCreation) {
  const auto* timer = Find<QTimer>("Timer1");
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 10);
  EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
}

// The picture: one 32 x 32 and one 16 x 16 image of at most 16 colours, a yellow diamond
// with black lines on dark blue, shared by the window and the tray control.
TEST_F(LayoutTest, IconIsTheSixteenColourDiamondForWindowAndTray) {
  const QIcon icon = window->windowIcon();
  const QList<QSize> sizes = icon.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  for (int side : {32, 16}) {
    const QImage image = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(side, side));
    std::set<QRgb> colours;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) colours.insert(image.pixel(x, y));
    EXPECT_LE(colours.size(), 16u) << side;
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 128)) << side;                          // the dark blue square
    EXPECT_EQ(image.pixel(side / 2 - 3, side / 2 - 2), qRgb(255, 255, 0)) << side;  // the diamond
    EXPECT_TRUE(colours.count(qRgb(0, 0, 0))) << side;                              // its line work
  }
  const QImage trayPicture = Find<ctxSysTray>("icono")->TrayIcon().pixmap(QSize(32, 32)).toImage();
  EXPECT_EQ(trayPicture, icon.pixmap(QSize(32, 32)).toImage());
}

TEST_F(LayoutTest, CreditLineShowsThePointingHand) {
  const QCursor cursor = Find<QLabel>("Label5")->cursor();
  EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
  EXPECT_EQ(cursor.pixmap().size(), QSize(32, 32));
  EXPECT_EQ(cursor.hotSpot(), QPoint(12, 1));
  const QImage hand = cursor.pixmap().toImage();
  EXPECT_EQ(qAlpha(hand.pixel(12, 1)), 255);  // the fingertip is the hot spot
  EXPECT_EQ(qAlpha(hand.pixel(12, 0)), 0);
}

}  // namespace
}  // namespace ui_test
