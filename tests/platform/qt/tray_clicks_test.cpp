#include "platform/qt/tray_clicks.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using platform::TrayClicks;
using Reason = QSystemTrayIcon::ActivationReason;

constexpr int kIntervalMs = 400;

struct Use {
  Reason reason;
  qint64 atMs;
};

struct ClicksCase {
  const char* name;
  std::vector<Use> uses;
  std::vector<std::uint32_t> messages;
};

void PrintTo(const ClicksCase& c, std::ostream* out) { *out << c.name; }

class Clicks : public testing::TestWithParam<ClicksCase> {};

// Each use is reported at once; only a second click of the same button soon enough after the
// first is a double click.
TEST_P(Clicks, BecomeTheShellsMouseMessages) {
  TrayClicks clicks;
  std::vector<std::uint32_t> messages;
  for (const Use& use : GetParam().uses) {
    const std::vector<std::uint32_t> some = clicks.MessagesOf(use.reason, use.atMs, kIntervalMs);
    messages.insert(messages.end(), some.begin(), some.end());
  }
  EXPECT_EQ(messages, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Activations, Clicks,
    testing::Values(ClicksCase{"OneLeftClick", {{QSystemTrayIcon::Trigger, 1000}}, {513, 514}},
                    ClicksCase{"TwoLeftClicksInTime",
                               {{QSystemTrayIcon::Trigger, 1000}, {QSystemTrayIcon::Trigger, 1399}},
                               {513, 514, 515, 514}},
                    ClicksCase{"TwoLeftClicksAnIntervalApart",
                               {{QSystemTrayIcon::Trigger, 1000}, {QSystemTrayIcon::Trigger, 1400}},
                               {513, 514, 513, 514}},
                    ClicksCase{"ThreeQuickLeftClicks",
                               {{QSystemTrayIcon::Trigger, 1000},
                                {QSystemTrayIcon::Trigger, 1100},
                                {QSystemTrayIcon::Trigger, 1200}},
                               {513, 514, 515, 514, 513, 514}},
                    ClicksCase{"TwoRightClicksInTime",
                               {{QSystemTrayIcon::Context, 1000}, {QSystemTrayIcon::Context, 1100}},
                               {516, 517, 518, 517}},
                    ClicksCase{"LeftThenRight",
                               {{QSystemTrayIcon::Trigger, 1000}, {QSystemTrayIcon::Context, 1100}},
                               {513, 514, 516, 517}},
                    // The XEmbed tray: Qt saw the double click, its first click came as a single one.
                    ClicksCase{"QtsOwnDoubleClick",
                               {{QSystemTrayIcon::Trigger, 1000},
                                {QSystemTrayIcon::DoubleClick, 1100},
                                {QSystemTrayIcon::Trigger, 1200}},
                               {513, 514, 515, 513, 514}},
                    ClicksCase{"AMiddleClickBetween",
                               {{QSystemTrayIcon::Trigger, 1000},
                                {QSystemTrayIcon::MiddleClick, 1050},
                                {QSystemTrayIcon::Trigger, 1100}},
                               {513, 514, 519, 520, 513, 514}},
                    ClicksCase{"UnknownGivesNothing", {{QSystemTrayIcon::Unknown, 1000}}, {}}),
    [](const testing::TestParamInfo<ClicksCase>& param) { return std::string(param.param.name); });

}  // namespace
