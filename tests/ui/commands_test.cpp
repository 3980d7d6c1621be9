// The user's commands on the main window and on the tray icon.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "guard/ignore_list.h"
#include "platform/qt/file_opener.h"
#include "qt_driving.h"
#include "tray/ctx_sys_tray.h"
#include "window_fixture.h"

namespace ui_test {
namespace {

std::vector<std::string> Rows(const guard::TextList& list) {
  std::vector<std::string> rows;
  for (int i = 0; i < list.Count(); ++i) rows.push_back(list.Text(i));
  return rows;
}

void Fill(guard::TextList& list, const std::vector<std::string>& rows) {
  for (const std::string& row : rows) list.Append(row);
}

class CommandsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Loaded();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Clicks row `row` of a list box the way the user does.
  void ClickRow(const char* list, int row, Qt::MouseButton button = Qt::LeftButton) {
    QApplication::processEvents();  // the rows appended so far reach the view
    auto* view = Find<QListView>(list);
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), button, {}, at);
  }

  // "Banear Ip", answering `address` and confirming.
  void BanByHand(const QString& address) {
    const auto watch = WhenModalAppears([&](QWidget* modal) {
      auto* box = qobject_cast<QInputDialog*>(modal);
      ASSERT_NE(box, nullptr);
      box->setTextValue(address);
      box->accept();
    });
    Find<QAction>("Banear")->trigger();
  }

  int ShownRow(const char* list) {
    const QModelIndexList rows = Find<QListView>(list)->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.front().row();
  }

  // The pop-up menu that opens while `act` runs, closed again at once; null when none does.
  QMenu* PopupOpenedBy(const std::function<void()>& act) {
    QMenu* opened = nullptr;
    const auto watch = WhenModalAppears(
        [&](QWidget* popup) {
          opened = qobject_cast<QMenu*>(popup);
          popupAt = popup->pos();
          popup->close();
        },
        true);
    act();
    RunEventsFor(30);
    return opened;
  }

  guard::GuardState& State() { return window->State(); }
  QPoint popupAt;

  const guard::TextList& Column(const std::string& name) {
    if (name == "List2") return State().List2;
    if (name == "List3") return State().List3;
    return State().List4;
  }
};

struct BanCase {
  const char* what;
  std::vector<std::string> before;
  QString typed;
  bool confirmed;
  std::vector<std::string> after;
};

class BanearTest : public CommandsTest, public testing::WithParamInterface<BanCase> {};

TEST_P(BanearTest, AppendsTheAnswerExactlyAsTyped) {
  const BanCase& c = GetParam();
  Fill(State().List1, c.before);
  QString prompt, title, offered = QStringLiteral("unset");
  const auto watch = WhenModalAppears([&](QWidget* modal) {
    auto* box = qobject_cast<QInputDialog*>(modal);
    ASSERT_NE(box, nullptr);
    prompt = box->labelText();
    title = box->windowTitle();
    offered = box->textValue();
    box->setTextValue(c.typed);
    if (c.confirmed) {
      box->accept();
    } else {
      box->reject();
    }
  });
  Find<QAction>("Banear")->trigger();
  EXPECT_EQ(prompt, QStringLiteral("Ingrese la ip que desea banear"));
  EXPECT_EQ(title, QStringLiteral("Bloqueador de Ip"));
  EXPECT_EQ(offered, QString());
  EXPECT_EQ(Rows(State().List1), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BanearTest,
    testing::Values(
        BanCase{"address", {"1.1.1.1"}, "2.2.2.2", true, {"1.1.1.1", "2.2.2.2"}},
        BanCase{"duplicate", {"2.2.2.2", "5.5.5.5"}, "2.2.2.2", true, {"2.2.2.2", "5.5.5.5", "2.2.2.2"}},
        BanCase{"blanks kept", {}, " 3.3.3.3  ", true, {" 3.3.3.3  "}},
        BanCase{"no address", {}, "hola", true, {"hola"}},
        BanCase{"empty", {"1.1.1.1"}, "", true, {"1.1.1.1"}},
        BanCase{"cancelled", {"1.1.1.1"}, "4.4.4.4", false, {"1.1.1.1"}}),
    [](const testing::TestParamInfo<BanCase>& param) {
      std::string name = param.param.what;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// An address of IpsIgnoradas is not banned by hand either: a message says why, and the
// list stays as it was. Text that only looks like one is taken as typed, as before.
struct IgnoredBanCase {
  const char* name;
  QString typed;
  bool refused;
};

class BanearIgnoredTest : public CommandsTest, public testing::WithParamInterface<IgnoredBanCase> {};

TEST_P(BanearIgnoredTest, IsRefusedWithAMessage) {
  const IgnoredBanCase& c = GetParam();
  State().Ignored = guard::ParseIgnoreList("203.0.113.0/24, 10.0.0.7").addresses;
  Fill(State().List1, {"1.1.1.1"});
  SeenMessage seen;
  std::unique_ptr<QTimer> thenTheMessage;
  const auto watch = WhenModalAppears([&](QWidget* modal) {
    auto* box = qobject_cast<QInputDialog*>(modal);
    ASSERT_NE(box, nullptr);
    box->setTextValue(c.typed);
    thenTheMessage = WhenModalAppears([&](QWidget* message) {
      ASSERT_TRUE(ReadMessage(message, seen));
      qobject_cast<QMessageBox*>(message)->accept();
    });
    box->accept();
  });
  Find<QAction>("Banear")->trigger();
  if (c.refused) {
    EXPECT_EQ(seen.text, QStringLiteral("Esa Ip esta en IpsIgnoradas: no se puede banear"));
    EXPECT_EQ(seen.title, QStringLiteral("Bloqueador de Ip"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    EXPECT_EQ(Rows(State().List1), std::vector<std::string>{"1.1.1.1"});
  } else {
    EXPECT_EQ(seen.text, QString());
    EXPECT_EQ(Rows(State().List1), (std::vector<std::string>{"1.1.1.1", c.typed.toStdString()}));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, BanearIgnoredTest,
                         testing::Values(IgnoredBanCase{"InARange", "203.0.113.200", true},
                                         IgnoredBanCase{"TheAddress", "10.0.0.7", true},
                                         IgnoredBanCase{"NextToTheRange", "203.0.114.0", false},
                                         IgnoredBanCase{"WithBlanks", " 10.0.0.7", false},
                                         IgnoredBanCase{"TheRangeItself", "203.0.113.0/24", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The open connections of an address banned by hand are cut at the next tick, though the
// table stays as it was and so starts no pass of its own.
TEST_F(CommandsTest, BanearCutsTheAddressesOpenConnectionsAtTheNextTick) {
  stack.rows = {Connection(0x02020202, 80, 1000), Connection(0x07070707, 80, 1001),
                Connection(0x02020202, 80, 1002)};
  ASSERT_TRUE(RunEventsUntil([&] { return State().List2.Count() == 2; }));
  const int asked = probe.asked;
  ASSERT_TRUE(RunEventsUntil([&] { return probe.asked > asked + 3; }));
  ASSERT_TRUE(stack.cuts.empty());

  BanByHand(QStringLiteral("2.2.2.2"));
  const int bannedAt = probe.asked;
  ASSERT_TRUE(RunEventsUntil([&] { return stack.cuts.size() == 2; }));
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{1000, 1002}));
  EXPECT_LE(probe.asked - bannedAt, 2) << "ticks from the ban to its cuts";
}

TEST_F(CommandsTest, DesbanearWithNoRowSelectedDoesNothing) {
  Fill(State().List1, {"1.1.1.1", "2.2.2.2"});
  Find<QAction>("Desbanear")->trigger();
  EXPECT_EQ(Rows(State().List1), (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));
}

TEST_F(CommandsTest, DesbanearRemovesExactlyTheSelectedRow) {
  Fill(State().List1, {"1.1.1.1", "2.2.2.2", "2.2.2.2", "3.3.3.3"});
  ClickRow("List1", 2);
  EXPECT_EQ(State().List1.SelectedIndex(), 2);
  Find<QAction>("Desbanear")->trigger();
  EXPECT_EQ(Rows(State().List1), (std::vector<std::string>{"1.1.1.1", "2.2.2.2", "3.3.3.3"}));
  EXPECT_EQ(ShownRow("List1"), State().List1.SelectedIndex());
}

// The menu opens at the pointer and leaves the selection alone, so the row removed is the
// one selected before.
TEST_F(CommandsTest, RightButtonOnTheBanListOpensMenuWithoutSelecting) {
  Fill(State().List1, {"1.1.1.1", "2.2.2.2", "3.3.3.3"});
  ClickRow("List1", 0);
  QCursor::setPos(window->mapToGlobal(QPoint(100, 80)));
  QMenu* opened = PopupOpenedBy([&] { ClickRow("List1", 2, Qt::RightButton); });
  EXPECT_EQ(opened, Find<QMenu>("Menu"));
  EXPECT_EQ(popupAt, QCursor::pos());
  EXPECT_EQ(State().List1.SelectedIndex(), 0);
  EXPECT_EQ(ShownRow("List1"), 0);
  Find<QAction>("Desbanear")->trigger();
  EXPECT_EQ(Rows(State().List1), (std::vector<std::string>{"2.2.2.2", "3.3.3.3"}));

  EXPECT_EQ(PopupOpenedBy([&] { ClickRow("List1", 1, Qt::LeftButton); }), nullptr);
  EXPECT_EQ(PopupOpenedBy([&] { ClickRow("List1", 1, Qt::MiddleButton); }), nullptr);
}

// Stands in for the desktop's opener: a script that writes down the file it was given and
// ends with `status`, or by SIGKILL for a negative one.
class FakeOpener {
 public:
  explicit FakeOpener(int status) : script_(folder_.filePath(QStringLiteral("xdg-open"))) {
    QFile file(script_);
    file.open(QIODevice::WriteOnly);
    const QByteArray end =
        status < 0 ? QByteArray("kill -9 $$\n") : "exit " + QByteArray::number(status) + "\n";
    file.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.given\"\n" + end);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    platform::UseFileOpener(script_);
  }
  ~FakeOpener() { platform::UseFileOpener({}); }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  // The file it was given, once it has run.
  QString Given() const {
    QFile given(script_ + QStringLiteral(".given"));
    return given.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(given.readAll()) : QString();
  }

 private:
  QTemporaryDir folder_;
  QString script_;
};

// Whether the window has no opener running any more.
bool OpenersEnded(QWidget* window) { return window->findChildren<QProcess*>().isEmpty(); }

TEST_F(CommandsTest, VerLogOpensTheLogInTheProgramFolder) {
  FakeOpener opener(0);
  QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
  EXPECT_TRUE(OpenersEnded(window.get())) << "no attack logged yet, nothing to open";

  QFile log(folder.filePath(QStringLiteral("log.txt")));
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.write("203.0.113.9  03-07-2026  18:05:09  80  1234\r\n");
  log.close();
  bool boxShown = false;
  const auto watch = WhenModalAppears([&](QWidget* modal) {
    boxShown = true;
    modal->close();
  });
  QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
  ASSERT_TRUE(RunEventsUntil([&] { return OpenersEnded(window.get()); }));
  RunEventsFor(50);
  EXPECT_EQ(opener.Given(), folder.filePath(QStringLiteral("log.txt")));
  EXPECT_FALSE(boxShown) << "the opener opened it";
}

// Sets the display variables for one scope: with `display` empty, neither is set.
class DisplayVariables {
 public:
  explicit DisplayVariables(const QByteArray& display) {
    for (const char* name : kNames) saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    qunsetenv("WAYLAND_DISPLAY");
    if (display.isEmpty())
      qunsetenv("DISPLAY");
    else
      qputenv("DISPLAY", display);
  }
  ~DisplayVariables() {
    for (const Saved& saved : saved_) {
      if (saved.set)
        qputenv(saved.name, saved.value);
      else
        qunsetenv(saved.name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY"};
  struct Saved {
    const char* name;
    bool set;
    QByteArray value;
  };
  std::vector<Saved> saved_;
};

// Where nothing opens the log (the offscreen platform has no opener) or the opener that is
// there fails (no application for text, or one that needs a terminal: exit 4; none for the
// type: exit 3; killed), the user is told where the log is: in a message box where there is
// a display, on standard error where there is none.
struct VerLogCase {
  std::string name;
  std::optional<int> openerStatus;  // none: no opener at all
};

void PrintTo(const VerLogCase& c, std::ostream* out) { *out << c.name; }

class VerLogUnopened : public CommandsTest, public testing::WithParamInterface<VerLogCase> {};

TEST_P(VerLogUnopened, SaysWhereTheLogIs) {
  std::optional<FakeOpener> opener;
  if (GetParam().openerStatus) opener.emplace(*GetParam().openerStatus);
  QFile log(folder.filePath(QStringLiteral("log.txt")));
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.write("203.0.113.9  03-07-2026  18:05:09  80  1234\r\n");
  log.close();
  const QString where = QDir::toNativeSeparators(log.fileName());
  {
    DisplayVariables desktop(":0");
    SeenMessage seen;
    const auto watch = WhenModalAppears([&](QWidget* modal) {
      ASSERT_TRUE(ReadMessage(modal, seen));
      qobject_cast<QMessageBox*>(modal)->accept();
    });
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    ASSERT_TRUE(RunEventsUntil([&] { return !seen.title.isEmpty(); })) << "no box";
    EXPECT_EQ(seen.title, QStringLiteral("Ver log"));
    EXPECT_TRUE(seen.text.contains(where)) << seen.text.toStdString();
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
  }
  {
    DisplayVariables headless("");
    bool boxShown = false;
    const auto watch = WhenModalAppears([&](QWidget* modal) {
      boxShown = true;
      modal->close();
    });
    testing::internal::CaptureStderr();
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
    ASSERT_TRUE(RunEventsUntil([&] { return OpenersEnded(window.get()); }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("velmora: nothing here opens files; the log is " + where.toStdString() + "\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(boxShown) << "a box would have held the click until closed";
  }
  if (opener) {
    EXPECT_EQ(opener->Given(), log.fileName());
  }
}

INSTANTIATE_TEST_SUITE_P(Openers, VerLogUnopened,
                         testing::Values(VerLogCase{"NoOpener", std::nullopt}, VerLogCase{"Exits4", 4},
                                         VerLogCase{"Exits3", 3}, VerLogCase{"Killed", -9}),
                         [](const testing::TestParamInfo<VerLogCase>& c) { return c.param.name; });

TEST_F(CommandsTest, CreditLineOpensTheWebSite) {
  OpenedUrls urls({QStringLiteral("https"), QStringLiteral("http")});
  QTest::mouseClick(Find<QLabel>("Label5"), Qt::LeftButton);
  ASSERT_EQ(urls.opened.size(), 1);
  EXPECT_EQ(urls.opened.front().scheme(), QStringLiteral("https"));
  EXPECT_TRUE(window->windowTitle().contains(urls.opened.front().host()))
      << qPrintable(urls.opened.front().toString());
}

// Blue over the label, black over the window's own background; a frame or a list between
// the two changes nothing.
TEST_F(CommandsTest, CreditLineColourFollowsThePointer) {
  auto* credits = Find<QLabel>("Label5");
  auto colour = [&] { return credits->palette().color(QPalette::WindowText); };
  EXPECT_EQ(colour(), QApplication::palette(credits).color(QPalette::WindowText));

  QTest::mouseMove(credits, credits->rect().center());
  EXPECT_EQ(colour(), QColor(0, 0, 255));
  auto* frame = Find<QWidget>("Frame2");
  QTest::mouseMove(window.get(), frame->geometry().bottomRight() - QPoint(3, 3));
  EXPECT_EQ(colour(), QColor(0, 0, 255));
  auto* list = Find<QListView>("List2");
  QTest::mouseMove(list->viewport(), list->viewport()->rect().center());
  EXPECT_EQ(colour(), QColor(0, 0, 255));
  QTest::mouseMove(window.get(), QPoint(1, 1));
  EXPECT_EQ(colour(), QColor(0, 0, 0));
  QTest::mouseMove(credits, credits->rect().center());
  EXPECT_EQ(colour(), QColor(0, 0, 255));
}

// One click on row k of any tally column leaves all three columns on row k, in the guard's
// lists and on the screen.
TEST_F(CommandsTest, TallyColumnsKeepToTheClickedRow) {
  Fill(State().List2, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"});
  Fill(State().List3, {"80", "80", "443", "7777", "80"});
  Fill(State().List4, {"1", "4", "2", "9", "3"});
  int row = 3;
  for (const char* clicked : {"List2", "List3", "List4", "List3", "List2"}) {
    row = (row + 2) % 5;
    ClickRow(clicked, row);
    for (const char* column : {"List2", "List3", "List4"}) {
      EXPECT_EQ(Column(column).SelectedIndex(), row) << "clicked " << clicked << ", " << column;
      EXPECT_EQ(ShownRow(column), row) << "clicked " << clicked << ", " << column;
    }
  }
}

TEST_F(CommandsTest, RightButtonOnTheTrayIconOpensOpciones) {
  auto* icono = Find<ctxSysTray>("icono");
  QCursor::setPos(200, 150);
  QMenu* opened = PopupOpenedBy([&] { emit icono->MouseUp(2, 0, 7755.0f, 0.0f); });
  EXPECT_EQ(opened, Find<QMenu>("opciones"));
  EXPECT_EQ(popupAt, QCursor::pos());
  EXPECT_EQ(PopupOpenedBy([&] { emit icono->MouseUp(1, 0, 7710.0f, 0.0f); }), nullptr);
}

TEST_F(CommandsTest, DoubleClickOnTheTrayIconShowsTheWindowAsTheGuardLeftIt) {
  auto* icono = Find<ctxSysTray>("icono");
  Fill(State().List1, {"1.1.1.1"});
  for (const std::int16_t button : {std::int16_t{1}, std::int16_t{2}}) {
    window->hide();
    Fill(State().List2, {"10.0.0." + std::to_string(button)});
    emit icono->DblClick(button);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible()) << button;
    EXPECT_EQ(Find<QListView>("List2")->model()->rowCount(), State().List2.Count());
  }
}

struct VisibilityCase {
  const char* what;
  bool trayHost;
  bool hidden;     // expected after the command
  bool minimised;  // expected after the command
};

class HideTest : public CommandsTest, public testing::WithParamInterface<VisibilityCase> {};

// With a tray host the window hides; without one it could never come back, so it minimises.
TEST_P(HideTest, OcultarAndCloseHideOnlyWithATrayHost) {
  const VisibilityCase& c = GetParam();
  window->trayHost = c.trayHost;
  for (int command = 0; command < 2; ++command) {
    if (command == 0) {
      Find<QAction>("Ocultar")->trigger();
    } else {
      EXPECT_FALSE(window->close());
    }
    EXPECT_EQ(window->isHidden(), c.hidden) << command;
    EXPECT_EQ(window->isMinimized(), c.minimised) << command;
    Find<QAction>("mostrar")->trigger();
    EXPECT_TRUE(window->isVisible()) << command;
    EXPECT_FALSE(window->isMinimized()) << command;
  }
  EXPECT_EQ(window->ended, 0);
}

INSTANTIATE_TEST_SUITE_P(TrayHost, HideTest,
                         testing::Values(VisibilityCase{"WithTray", true, true, false},
                                         VisibilityCase{"WithoutTray", false, false, true}),
                         [](const testing::TestParamInfo<VisibilityCase>& param) {
                           return std::string(param.param.what);
                         });

TEST_F(CommandsTest, SalirTakesTheIconOutThenEndsWithoutAClosingRequest) {
  tray.clear();
  Find<QAction>("Salir")->trigger();
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0].message, platform::NIM_DELETE);
  EXPECT_EQ(tray[0].ended, 0);
  EXPECT_EQ(firewall.removes, 1) << "the firewall's table goes before the end";
  EXPECT_EQ(window->ended, 1);
  EXPECT_TRUE(window->isVisible());
}

// A signal that asks the program to end reaches it through the pipe as one byte, and ends
// it the way Salir does.
TEST_F(CommandsTest, AnEndSignalEndsTheProgramAsSalirDoes) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  window->EndOnSignals(ends[0]);
  tray.clear();
  const char signal = SIGTERM;
  ASSERT_EQ(write(ends[1], &signal, 1), 1);
  ASSERT_TRUE(RunEventsUntil([&] { return window->ended == 1; }));
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0].message, platform::NIM_DELETE);
  EXPECT_EQ(firewall.removes, 1);
  close(ends[1]);
}

// The firewall's set follows the ban list: a ban by hand goes in at the next tick, and
// leaves with its Desbanear.
TEST_F(CommandsTest, BansByHandReachTheFirewallAndLeaveIt) {
  BanByHand(QStringLiteral("2.2.2.2"));
  const std::uint32_t address = htonl(0x02020202);
  ASSERT_TRUE(RunEventsUntil([&] { return firewall.set.count(address) == 1; }));
  State().List1.SetSelectedIndex(0);
  Find<QAction>("Desbanear")->trigger();
  EXPECT_TRUE(RunEventsUntil([&] { return firewall.set.empty(); }));
}

}  // namespace
}  // namespace ui_test
