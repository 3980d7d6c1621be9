#include "platform/qt/shell_notify_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/qt/shell_handles.h"
#include "platform/qt/twips.h"
#include "support/notification_area.h"

namespace {

using namespace platform;
using support::ShownIcons;

// A window that keeps the codes of the mouse-move notifications it is handed.
class CodeRecorder : public QWidget, public ShellMouseTarget {
 public:
  void OnShellMouseMove(std::int16_t, std::int16_t, float X, float) override {
    codes.push_back(X / TwipsPerPixelX(*this));
  }
  std::vector<float> codes;
};

template <std::size_t N>
void Put(char (&field)[N], const char* text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text, std::strlen(text) + 1);
}

class NotificationArea : public ::testing::Test {
 protected:
  NotificationArea() {
    record.cbSize = 488;
    record.hWnd = WindowHandleOf(&window);
    record.uID = 1;
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = WM_MOUSEMOVE;
    record.hIcon = IconHandleOf(picture);
    Put(record.szTip, "Caf\xE9");
  }
  ~NotificationArea() override {
    Shell_NotifyIconA(NIM_DELETE, &record);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QSystemTrayIcon* OnlyIcon() {
    const auto shown = ShownIcons();
    return shown.size() == 1 ? shown.front() : nullptr;
  }

  QIcon picture = support::Picture(Qt::red);
  CodeRecorder window;
  NOTIFYICONDATAA record{};
};

TEST_F(NotificationArea, AddPutsUpOneIconWithItsDecodedTip) {
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  QSystemTrayIcon* icon = OnlyIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->toolTip(), QStringLiteral("Café"));
  EXPECT_EQ(icon->icon().cacheKey(), picture.cacheKey());
}

TEST_F(NotificationArea, RefusedCallsChangeNothing) {
  NOTIFYICONDATAA wrongSize = record;
  wrongSize.cbSize = 0;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &wrongSize));
  wrongSize.cbSize = 504;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &wrongSize));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &record));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &record));
  EXPECT_TRUE(ShownIcons().empty());

  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  NOTIFYICONDATAA second = record;
  Put(second.szTip, "other");
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &second));
  ASSERT_NE(OnlyIcon(), nullptr);
  EXPECT_EQ(OnlyIcon()->toolTip(), QStringLiteral("Café"));
  EXPECT_FALSE(Shell_NotifyIconA(99, &second));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
}

TEST_F(NotificationArea, IconsAreKeyedByWindowAndId) {
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  NOTIFYICONDATAA otherId = record;
  otherId.uID = 2;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &otherId));
  EXPECT_EQ(ShownIcons().size(), 2u);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &otherId));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &otherId));
  EXPECT_EQ(ShownIcons().size(), 1u);
}

TEST_F(NotificationArea, DeleteTakesTheIconDownAndFreesItsKey) {
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &record));
  EXPECT_TRUE(ShownIcons().empty());
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &record));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
}

TEST_F(NotificationArea, ModifyChangesOnlyWhatItsFlagsName) {
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  const QIcon second = support::Picture(Qt::blue);
  NOTIFYICONDATAA change = record;
  change.hIcon = IconHandleOf(second);
  std::memset(change.szTip, 'x', sizeof change.szTip);  // no NUL: all 128 characters
  change.uFlags = NIF_TIP;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &change));
  EXPECT_EQ(OnlyIcon()->toolTip(), QString(128, QLatin1Char('x')));
  EXPECT_EQ(OnlyIcon()->icon().cacheKey(), picture.cacheKey());
  change.uFlags = NIF_ICON;
  Put(change.szTip, "ignored");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &change));
  EXPECT_EQ(OnlyIcon()->icon().cacheKey(), second.cacheKey());
  EXPECT_EQ(OnlyIcon()->toolTip(), QString(128, QLatin1Char('x')));
}

TEST_F(NotificationArea, BalloonsWithoutATrayHostAreDroppedWithoutError) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  record.uFlags |= NIF_INFO;
  Put(record.szInfo, "Ataque Dos Detectado");
  Put(record.szInfoTitle, "Seguridad");
  record.dwInfoFlags = NIIF_ERROR;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &record));
  Put(record.szInfo, "");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &record));
  EXPECT_NE(OnlyIcon(), nullptr) << "the icon is kept for when a tray host comes";
}

// How each way of using the icon reaches the window: the shell's mouse messages, in order.
// Two clicks within the desktop's double-click interval are a double click.
struct Activation {
  std::vector<QSystemTrayIcon::ActivationReason> reasons;
  int doubleClickIntervalMs;
  std::vector<float> codes;
  const char* name;
};

void PrintTo(const Activation& activation, std::ostream* out) { *out << activation.name; }

class ActivationCodes : public NotificationArea, public ::testing::WithParamInterface<Activation> {
 protected:
  ~ActivationCodes() override { QGuiApplication::styleHints()->setMouseDoubleClickInterval(savedInterval); }
  const int savedInterval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
};

TEST_P(ActivationCodes, ReachTheWindowAsMouseMoves) {
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(GetParam().doubleClickIntervalMs);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  for (QSystemTrayIcon::ActivationReason reason : GetParam().reasons) emit OnlyIcon()->activated(reason);
  EXPECT_EQ(window.codes, GetParam().codes);
}

// A minute: two clicks in a row are always within it; none: never.
constexpr int kMinute = 60000;
INSTANTIATE_TEST_SUITE_P(
    Reasons, ActivationCodes,
    ::testing::Values(Activation{{QSystemTrayIcon::Trigger}, kMinute, {513, 514}, "Trigger"},
                      Activation{{QSystemTrayIcon::Context}, kMinute, {516, 517}, "Context"},
                      Activation{{QSystemTrayIcon::DoubleClick}, kMinute, {515}, "DoubleClick"},
                      Activation{{QSystemTrayIcon::MiddleClick}, kMinute, {519, 520}, "MiddleClick"},
                      Activation{{QSystemTrayIcon::Unknown}, kMinute, {}, "Unknown"},
                      Activation{{QSystemTrayIcon::Trigger, QSystemTrayIcon::Trigger},
                                 kMinute,
                                 {513, 514, 515, 514},
                                 "TwoTriggers"},
                      Activation{{QSystemTrayIcon::Trigger, QSystemTrayIcon::Trigger},
                                 0,
                                 {513, 514, 513, 514},
                                 "TwoTriggersApart"},
                      Activation{{QSystemTrayIcon::Context, QSystemTrayIcon::Context},
                                 kMinute,
                                 {516, 517, 518, 517},
                                 "TwoContexts"}),
    [](const ::testing::TestParamInfo<Activation>& param) { return std::string(param.param.name); });

// Only a host that draws the icon's menu itself gets one: elsewhere the right click reaches
// the window, and a menu of Qt's own would open beside the program's.
TEST_F(NotificationArea, AMenuIsExportedOnlyWhereTheHostDrawsIt) {
  QMenu menu;
  menu.addAction(QStringLiteral("Salir"));
  EXPECT_FALSE(SetNotifyIconMenu(record.hWnd, record.uID, &menu)) << "no icon yet";
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  EXPECT_TRUE(SetNotifyIconMenu(record.hWnd, record.uID, &menu));
  EXPECT_EQ(OnlyIcon()->contextMenu(), nullptr);
}

TEST_F(NotificationArea, NoCallbackMessageMeansNoNotifications) {
  record.uFlags = NIF_ICON | NIF_TIP;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
  emit OnlyIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window.codes.empty());
}

TEST_F(NotificationArea, AWindowGoneBeforeItsIconGetsNothingAndBreaksNothing) {
  auto gone = std::make_unique<CodeRecorder>();
  NOTIFYICONDATAA orphan = record;
  orphan.hWnd = WindowHandleOf(gone.get());
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &orphan));
  gone.reset();
  EXPECT_EQ(WidgetOfHandle(orphan.hWnd), nullptr);
  for (QSystemTrayIcon* icon : ShownIcons()) emit icon->activated(QSystemTrayIcon::Context);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &orphan));
}

}  // namespace
