#include "tray/ctx_sys_tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/qt/shell_handles.h"
#include "platform/qt/twips.h"
#include "raised_clicks.h"
#include "support/notification_area.h"

namespace {

using namespace platform;
using support::Field;
using support::Filled;
using support::Picture;
using support::ShownIcons;

struct Call {
  std::uint32_t message;
  std::array<unsigned char, 488> bytes;

  NOTIFYICONDATAA Record() const {
    NOTIFYICONDATAA record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
  }
  std::uint32_t U32At(std::size_t offset) const {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           std::uint32_t{bytes[offset + 3]} << 24;
  }
  std::string TextAt(std::size_t offset, std::size_t size) const {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, size);
  }
};

// The control on a host window, with a recorder in place of the notification area.
class TrayRecord : public ::testing::Test {
 protected:
  TrayRecord() {
    SetShellNotifyBackend([this](std::uint32_t message, const NOTIFYICONDATAA& data) {
      Call call{message, {}};
      std::memcpy(call.bytes.data(), &data, sizeof data);
      calls.push_back(call);
      return true;
    });
    host = std::make_unique<QWidget>();
    tray = new ctxSysTray(host.get());
    tray->SetTrayIcon(picture);
  }
  ~TrayRecord() override {
    host.reset();
    SetShellNotifyBackend({});
  }

  const Call& Last() const { return calls.back(); }
  WindowHandle Handle() const { return WindowHandleOf(tray); }

  std::vector<Call> calls;
  QIcon picture = Picture(Qt::red);
  std::unique_ptr<QWidget> host;
  ctxSysTray* tray = nullptr;
};

TEST_F(TrayRecord, FirstAddSendsItsFieldsAtTheShellsOffsetsAndZeroBalloonFields) {
  tray->AddIconToSystray(QStringLiteral("Velmora By Quenby[xD] Activado"));
  ASSERT_EQ(calls.size(), 1u);
  const Call& add = Last();
  EXPECT_EQ(add.message, NIM_ADD);
  EXPECT_EQ(add.U32At(0), 488u);
  EXPECT_EQ(add.U32At(4), Handle());
  EXPECT_NE(add.U32At(4), 0u);
  EXPECT_EQ(add.U32At(8), 1u);
  EXPECT_EQ(add.U32At(12), 23u);
  EXPECT_EQ(add.U32At(16), 512u);
  EXPECT_EQ(add.U32At(20), IconHandleOf(picture));
  EXPECT_NE(add.U32At(20), 0u);
  EXPECT_EQ(add.TextAt(24, 128), Filled("Velmora By Quenby[xD] Activado", 128));
  EXPECT_EQ(add.U32At(152), 0u);
  EXPECT_EQ(add.U32At(156), 0u);
  EXPECT_EQ(add.TextAt(160, 256), std::string(256, '\0'));
  EXPECT_EQ(add.U32At(416), 0u);
  EXPECT_EQ(add.TextAt(420, 64), std::string(64, '\0'));
  EXPECT_EQ(add.U32At(484), 0u);
}

TEST_F(TrayRecord, PopupWritesTheBalloonAndResendsWhatAddLeft) {
  tray->AddIconToSystray(QStringLiteral("tip"));
  tray->Popup(QStringLiteral("Ataque Dos Detectado - Ip Bloqueda = 10.1.2.3"),
              QStringLiteral("Seguridad Zelt-Quenby[xD]"), 3);
  ASSERT_EQ(calls.size(), 2u);
  const NOTIFYICONDATAA popup = Last().Record();
  EXPECT_EQ(Last().message, NIM_MODIFY);
  EXPECT_EQ(popup.uFlags, 23u);
  EXPECT_EQ(Field(popup.szInfo, 256), Filled("Ataque Dos Detectado - Ip Bloqueda = 10.1.2.3", 256));
  EXPECT_EQ(Field(popup.szInfoTitle, 64), Filled("Seguridad Zelt-Quenby[xD]", 64));
  EXPECT_EQ(popup.dwInfoFlags, 3u);
  EXPECT_EQ(popup.uTimeout, 0u);
  EXPECT_EQ(std::memcmp(Last().bytes.data(), calls[0].bytes.data(), offsetof(NOTIFYICONDATAA, szInfo)), 0)
      << "callback message, icon and tip go again as Add left them";
}

TEST_F(TrayRecord, HidePopUpClearsTheBalloonFields) {
  tray->AddIconToSystray(QStringLiteral("tip"));
  tray->Popup(QStringLiteral("text"), QStringLiteral("title"), 2);
  tray->HidePopUp();
  const NOTIFYICONDATAA hide = Last().Record();
  EXPECT_EQ(Last().message, NIM_MODIFY);
  EXPECT_EQ(hide.uFlags, 23u);
  EXPECT_EQ(Field(hide.szInfo, 256), std::string(1, '\0') + std::string(255, ' '));
  EXPECT_EQ(Field(hide.szInfoTitle, 64), std::string(1, '\0') + std::string(63, ' '));
  EXPECT_EQ(hide.dwInfoFlags, 0u);
  EXPECT_EQ(Field(hide.szTip, 128), Filled("tip", 128));
}

// Each text field: the text, one NUL, blanks to its size; at its size or longer, no NUL.
struct FieldCase {
  const char* name;
  std::size_t length;
};

void PrintTo(const FieldCase& field, std::ostream* out) { *out << field.length << " characters"; }

class TextFieldFill : public TrayRecord, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(TextFieldFill, FillsTipInfoAndTitleByTheSameRule) {
  const std::size_t length = GetParam().length;
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  const QString q = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  tray->AddIconToSystray(q);
  EXPECT_EQ(Field(Last().Record().szTip, 128), Filled(text, 128));
  tray->UpdateIcon(q);
  EXPECT_EQ(Field(Last().Record().szTip, 128), Filled(text, 128));
  tray->Popup(q, q, 1);
  EXPECT_EQ(Field(Last().Record().szInfo, 256), Filled(text, 256));
  EXPECT_EQ(Field(Last().Record().szInfoTitle, 64), Filled(text, 64));
}

INSTANTIATE_TEST_SUITE_P(Lengths, TextFieldFill,
                         ::testing::Values(FieldCase{"empty", 0}, FieldCase{"one", 1},
                                           FieldCase{"title_less_one", 63}, FieldCase{"title_size", 64},
                                           FieldCase{"tip_less_one", 127}, FieldCase{"tip_size", 128},
                                           FieldCase{"tip_more", 129}, FieldCase{"info_less_one", 255},
                                           FieldCase{"info_size", 256}, FieldCase{"info_more", 300}),
                         [](const ::testing::TestParamInfo<FieldCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(TrayRecord, EmptyTipIsOneNulAndBlanks) {
  tray->AddIconToSystray(QString());
  EXPECT_EQ(Field(Last().Record().szTip, 128), std::string(1, '\0') + std::string(127, ' '));
}

TEST_F(TrayRecord, TextsGoInWindows1252) {
  tray->AddIconToSystray(QStringLiteral("Guardián – “activo” €"));
  tray->Popup(QStringLiteral("Conexión cortada ☃"), QStringLiteral("Año"), 1);
  EXPECT_EQ(Field(calls[0].Record().szTip, 128), Filled("Guardi\xE1n \x96 \x93"
                                                        "activo\x94 \x80",
                                                        128));
  EXPECT_EQ(Field(Last().Record().szInfo, 256), Filled("Conexi\xF3n cortada ?", 256));
  EXPECT_EQ(Field(Last().Record().szInfoTitle, 64), Filled("A\xF1o", 64));
}

TEST_F(TrayRecord, UpdateIconSendsFlagsSixAndLeavesThemForTheNextRemove) {
  tray->AddIconToSystray(QStringLiteral("old"));
  const QIcon second = Picture(Qt::blue);
  tray->SetTrayIcon(second);
  tray->UpdateIcon(QStringLiteral("new"));
  EXPECT_EQ(Last().message, NIM_MODIFY);
  EXPECT_EQ(Last().Record().uFlags, 6u);
  EXPECT_EQ(Last().Record().hIcon, IconHandleOf(second));
  EXPECT_NE(IconHandleOf(second), IconHandleOf(picture));
  EXPECT_EQ(Field(Last().Record().szTip, 128), Filled("new", 128));
  tray->RemoveIconFromSystray();
  EXPECT_EQ(Last().Record().uFlags, 6u);
  tray->Popup(QStringLiteral("m"), QStringLiteral("t"), 0);
  EXPECT_EQ(Last().Record().uFlags, 23u);
}

TEST_F(TrayRecord, WritingThePictureChangesTheFaceButDoesNotTellTheTray) {
  tray->AddIconToSystray(QStringLiteral("tip"));
  const QIcon second = Picture(Qt::green);
  tray->SetTrayIcon(second);
  EXPECT_EQ(tray->TrayIcon().cacheKey(), second.cacheKey());
  EXPECT_EQ(calls.size(), 1u);
  tray->AddIconToSystray(QStringLiteral("tip"));
  EXPECT_EQ(Last().Record().hIcon, IconHandleOf(second));
}

TEST_F(TrayRecord, RemoveChangesOnlyTheWindowAndALaterAddResendsTheLastBalloon) {
  tray->AddIconToSystray(QStringLiteral("tip"));
  tray->Popup(QStringLiteral("balloon text"), QStringLiteral("balloon title"), 1);
  tray->RemoveIconFromSystray();
  EXPECT_EQ(Last().message, NIM_DELETE);
  EXPECT_EQ(Last().bytes, calls[1].bytes);
  tray->AddIconToSystray(QStringLiteral("tip"));
  const NOTIFYICONDATAA again = Last().Record();
  EXPECT_EQ(Last().message, NIM_ADD);
  EXPECT_EQ(again.uFlags, 23u);
  EXPECT_EQ(Field(again.szInfo, 256), Filled("balloon text", 256));
  EXPECT_EQ(Field(again.szInfoTitle, 64), Filled("balloon title", 64));
  EXPECT_EQ(again.dwInfoFlags, 1u);
}

TEST_F(TrayRecord, OperationsBeforeAddSendAnEmptyIdentity) {
  tray->Popup(QStringLiteral("m"), QStringLiteral("t"), 1);
  const NOTIFYICONDATAA early = Last().Record();
  EXPECT_EQ(early.cbSize, 0u);
  EXPECT_EQ(early.uID, 0u);
  EXPECT_EQ(early.hIcon, 0u);
  EXPECT_EQ(early.hWnd, Handle());
}

TEST_F(TrayRecord, NoPictureIsAnErrorAfterTheFieldsBeforeTheHandle) {
  tray->SetTrayIcon(QIcon());
  EXPECT_THROW(tray->AddIconToSystray(QStringLiteral("tip")), std::runtime_error);
  EXPECT_THROW(tray->UpdateIcon(QStringLiteral("tip")), std::runtime_error);
  EXPECT_TRUE(calls.empty());
  tray->RemoveIconFromSystray();
  const NOTIFYICONDATAA left = Last().Record();
  EXPECT_EQ(left.cbSize, 488u);
  EXPECT_EQ(left.uID, 1u);
  EXPECT_EQ(left.uFlags, 6u) << "UpdateIcon wrote its flags before the handle";
  EXPECT_EQ(left.uCallbackMessage, 512u);
  EXPECT_EQ(left.hIcon, 0u);
  EXPECT_EQ(Field(left.szTip, 128), std::string(128, '\0'));
}

TEST_F(TrayRecord, DestructionTakesTheIconOut) {
  tray->AddIconToSystray(QStringLiteral("tip"));
  const WindowHandle handle = Handle();
  delete tray;
  tray = nullptr;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Last().message, NIM_DELETE);
  EXPECT_EQ(Last().Record().hWnd, handle);
  EXPECT_EQ(Last().Record().uID, 1u);
}

TEST_F(TrayRecord, StaysA250TwipSquare) {
  const QSize square(static_cast<int>(std::lround(250.0 * tray->logicalDpiX() / 1440)),
                     static_cast<int>(std::lround(250.0 * tray->logicalDpiY() / 1440)));
  EXPECT_EQ(tray->size(), square);
  tray->resize(100, 40);
  EXPECT_EQ(tray->size(), square);
  host->show();
  tray->setGeometry(3, 4, 300, 5);
  EXPECT_EQ(tray->size(), square);
  if (tray->logicalDpiX() == 96) {
    EXPECT_EQ(square, QSize(17, 17));
  }
}

TEST(TrayProperties, TrayIconIsReadWithTheFaceAsDefaultAndWrittenBack) {
  const QIcon stored = Picture(Qt::yellow);
  ctxSysTray restored(ctxSysTray::PropertyBag{{QStringLiteral("TrayIcon"), QVariant::fromValue(stored)}});
  EXPECT_EQ(restored.TrayIcon().cacheKey(), stored.cacheKey());
  ctxSysTray fresh{ctxSysTray::PropertyBag{}};
  EXPECT_TRUE(fresh.TrayIcon().isNull());
  ctxSysTray::PropertyBag saved;
  restored.WriteProperties(saved);
  EXPECT_EQ(saved.value(QStringLiteral("TrayIcon")).value<QIcon>().cacheKey(), stored.cacheKey());
}

// The mouse-move notification: code = X / twips per pixel, looked up exactly.
struct Decode {
  float code;
  const char* raised;  // "" when nothing is
};

void PrintTo(const Decode& decode, std::ostream* out) { *out << "code " << decode.code; }

class MouseDecoding : public ::testing::TestWithParam<Decode> {
 protected:
  MouseDecoding() {
    QObject::connect(&tray, &ctxSysTray::MouseMouse,
                     [this](float x, float y) { Raise(QStringLiteral("MouseMouse %1 %2").arg(x).arg(y)); });
    QObject::connect(&tray, &ctxSysTray::MouseDown, [this](std::int16_t b, std::int16_t s, float x, float y) {
      Raise(QStringLiteral("MouseDown %1 %2 %3 %4").arg(b).arg(s).arg(x).arg(y));
    });
    QObject::connect(&tray, &ctxSysTray::MouseUp, [this](std::int16_t b, std::int16_t s, float x, float y) {
      Raise(QStringLiteral("MouseUp %1 %2 %3 %4").arg(b).arg(s).arg(x).arg(y));
    });
    QObject::connect(&tray, &ctxSysTray::DblClick,
                     [this](std::int16_t b) { Raise(QStringLiteral("DblClick %1").arg(b)); });
  }
  void Raise(const QString& event) { raised << event; }

  ctxSysTray tray;
  QStringList raised;
};

TEST_P(MouseDecoding, RaisesTheEventOfTheCodeWithTheTablesButton) {
  const float twips = TwipsPerPixelX(tray);
  const float x = GetParam().code * twips;
  tray.OnShellMouseMove(7, 1, x, 42.0f);
  const QString expected = QString::fromLatin1(GetParam().raised).arg(x).arg(42.0f);
  EXPECT_EQ(raised, expected.isEmpty() ? QStringList() : QStringList{expected});
}

INSTANTIATE_TEST_SUITE_P(Codes, MouseDecoding,
                         ::testing::Values(Decode{512, "MouseMouse %1 %2"},
                                           Decode{513, "MouseDown 1 1 %1 %2"},
                                           Decode{514, "MouseUp 1 1 %1 %2"}, Decode{515, "DblClick 1"},
                                           Decode{516, "MouseDown 2 1 %1 %2"},
                                           Decode{517, "MouseUp 2 1 %1 %2"}, Decode{518, "DblClick 2"},
                                           Decode{519, ""}, Decode{520, ""}, Decode{521, ""}, Decode{511, ""},
                                           Decode{513.5f, ""}, Decode{0, ""}, Decode{16, ""}),
                         [](const ::testing::TestParamInfo<Decode>& param) {
                           return "code_" + QString::number(param.param.code).replace('.', '_').toStdString();
                         });

TEST(MouseOverTheFace, OrdinaryMovesRaiseNothingAndGoThroughTheSameDecoding) {
  ctxSysTray tray;
  std::vector<std::int16_t> downs;
  QObject::connect(&tray, &ctxSysTray::MouseDown,
                   [&](std::int16_t b, std::int16_t, float, float) { downs.push_back(b); });
  int others = 0;
  QObject::connect(&tray, &ctxSysTray::MouseMouse, [&](float, float) { ++others; });
  QObject::connect(&tray, &ctxSysTray::MouseUp, [&](std::int16_t, std::int16_t, float, float) { ++others; });
  QObject::connect(&tray, &ctxSysTray::DblClick, [&](std::int16_t) { ++others; });
  auto move = [&](QPointF at) {
    QMouseEvent event(QEvent::MouseMove, at, tray.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&tray, &event);
  };
  for (int px = 0; px < tray.width(); ++px) move(QPointF(px, px / 2));
  EXPECT_TRUE(downs.empty());
  EXPECT_EQ(others, 0);
  move(QPointF(516, 3));  // what the shell's right-button press looks like as a pixel position
  EXPECT_EQ(downs, std::vector<std::int16_t>{2});
}

TEST(ControlOnTheNotificationArea, ClicksOnItsIconBecomeItsEvents) {
  QWidget host;
  auto* tray = new ctxSysTray(&host);
  tray->SetTrayIcon(support::Picture(Qt::darkGreen));
  const RaisedClicks clicks(tray);
  tray->AddIconToSystray(QStringLiteral("Velmora"));
  const auto shown = ShownIcons();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front()->toolTip(), QStringLiteral("Velmora"));
  emit shown.front()->activated(QSystemTrayIcon::Context);
  emit shown.front()->activated(QSystemTrayIcon::Trigger);
  emit shown.front()->activated(QSystemTrayIcon::DoubleClick);
  emit shown.front()->activated(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(clicks.events,
            (QStringList{"MouseDown 2", "MouseUp 2", "MouseDown 1", "MouseUp 1", "DblClick 1"}));
  delete tray;
  EXPECT_TRUE(ShownIcons().empty()) << "destruction takes the icon down";
}

}  // namespace
