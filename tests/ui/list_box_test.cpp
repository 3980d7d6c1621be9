// A list box over one of the guard's lists: rows and selection follow the list, and the
// user's selection reaches the list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guard/text_list.h"
#include "ui/list_box.h"
#include "ui/row_delegate.h"

namespace ui_test {
namespace {

class ListBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    box = std::make_unique<ui::ListBox>(list, nullptr);
    box->resize(200, 300);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  }

  // What the view shows, once the event loop has run, must be what the list holds.
  void ExpectViewShowsList() {
    QCoreApplication::processEvents();
    const QAbstractItemModel* model = box->model();
    ASSERT_EQ(model->rowCount(), list.Count());
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(model->index(i, 0).data().toString().toStdString(), list.Text(i)) << i;
    }
    EXPECT_EQ(ShownRow(), list.SelectedIndex());
  }

  int ShownRow() const {
    const QModelIndexList rows = box->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.front().row();
  }

  guard::TextList list;
  std::unique_ptr<ui::ListBox> box;
};

// A row's tooltip says what the describer says of its text, and nothing where it says nothing.
TEST_F(ListBoxTest, RowsAreDescribedByTheirText) {
  for (const char* text : {"203.0.113.9", "198.51.100.7"}) list.Append(text);
  box->Describe(
      [](const std::string& text) { return text == "198.51.100.7" ? "Baneada por la flota (game-2)" : ""; });
  QCoreApplication::processEvents();
  const QAbstractItemModel* model = box->model();
  EXPECT_FALSE(model->index(0, 0).data(Qt::ToolTipRole).isValid());
  EXPECT_EQ(model->index(1, 0).data(Qt::ToolTipRole).toString().toStdString(),
            "Baneada por la flota (game-2)");
  EXPECT_EQ(model->index(1, 0).data().toString().toStdString(), "198.51.100.7");
}

TEST_F(ListBoxTest, RowsFollowEveryChangeOfTheList) {
  for (const char* text : {"a", "b", "c", "d"}) list.Append(text);
  ExpectViewShowsList();
  list.Replace(1, "B");
  ExpectViewShowsList();
  list.RemoveAt(0);
  ExpectViewShowsList();
  list.RemoveAt(7);
  ExpectViewShowsList();
  list.Clear();
  ExpectViewShowsList();
  list.Append("e");
  ExpectViewShowsList();
}

// A pass appends thousands of rows between two yields: the view hears of them once.
TEST_F(ListBoxTest, AppendedRowsReachTheViewInOneBatch) {
  QSignalSpy inserted(box->model(), &QAbstractItemModel::rowsInserted);
  for (int i = 0; i < 1000; ++i) list.Append(std::to_string(i));
  EXPECT_EQ(inserted.count(), 0);
  ExpectViewShowsList();
  EXPECT_EQ(inserted.count(), 1);

  // A change that needs the new rows on the screen announces them first.
  list.Append("a");
  list.SetSelectedIndex(1000);
  EXPECT_EQ(ShownRow(), 1000);
  list.Append("b");
  list.Append("c");
  list.RemoveAt(1001);
  ExpectViewShowsList();
  list.Append("d");
  list.Clear();
  ExpectViewShowsList();
}

// A list cleared and filled anew between two turns of the event loop, as a pass does with
// the tally: the view hears only of the rows that differ from what it shows.
struct RefillCase {
  const char* name;
  std::vector<std::string> before, after;
  std::vector<std::pair<int, int>> changed;  // runs of rows, first to last
  std::optional<std::pair<int, int>> inserted, removed;
  friend void PrintTo(const RefillCase& refill, std::ostream* os) { *os << refill.name; }
};

class ListBoxRefillTest : public ListBoxTest, public testing::WithParamInterface<RefillCase> {};

TEST_P(ListBoxRefillTest, TellsTheViewOnlyWhatDiffers) {
  const RefillCase& refill = GetParam();
  for (const std::string& text : refill.before) list.Append(text);
  ExpectViewShowsList();
  const QAbstractItemModel* model = box->model();
  std::vector<std::pair<int, int>> changed;
  std::optional<std::pair<int, int>> inserted, removed;
  int resets = 0;
  QObject::connect(model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& first, const QModelIndex& last) {
                     changed.emplace_back(first.row(), last.row());
                   });
  QObject::connect(model, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted.emplace(first, last); });
  QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                   [&](const QModelIndex&, int first, int last) { removed.emplace(first, last); });
  QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });

  list.Clear();
  for (const std::string& text : refill.after) list.Append(text);
  ExpectViewShowsList();
  EXPECT_EQ(changed, refill.changed);
  EXPECT_EQ(inserted, refill.inserted);
  EXPECT_EQ(removed, refill.removed);
  EXPECT_EQ(resets, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ListBox, ListBoxRefillTest,
    testing::Values(RefillCase{"TheSameRows", {"a", "b", "c"}, {"a", "b", "c"}, {}, {}, {}},
                    RefillCase{"OneRowChanged", {"a", "b", "c"}, {"a", "B", "c"}, {{1, 1}}, {}, {}},
                    RefillCase{"RowsApartAndTogether",
                               {"a", "b", "c", "d", "e"},
                               {"A", "b", "C", "D", "e"},
                               {{0, 0}, {2, 3}},
                               {},
                               {}},
                    RefillCase{"LongerAtTheEnd", {"a", "b"}, {"a", "x", "c", "d"}, {{1, 1}}, {{2, 3}}, {}},
                    RefillCase{"ShorterAtTheEnd", {"a", "b", "c", "d"}, {"a", "b"}, {}, {}, {{2, 3}}},
                    RefillCase{"Emptied", {"a", "b"}, {}, {}, {}, {{0, 1}}}),
    [](const testing::TestParamInfo<RefillCase>& refill) { return std::string(refill.param.name); });

// While held (a pass under way) the view shows the list as it was, whatever the yields let
// run; a row selected meanwhile shows as selected once the view has it.
TEST_F(ListBoxTest, AHeldListShowsWhatItShowedUntilTheHoldIsOver) {
  bool held = false;
  box->HoldWhile([&] { return held; });
  for (const char* text : {"a", "b"}) list.Append(text);
  ExpectViewShowsList();

  held = true;
  list.Clear();
  for (const char* text : {"c", "d", "e"}) list.Append(text);
  list.SetSelectedIndex(2);
  for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  const QAbstractItemModel* model = box->model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("a"));
  EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("b"));

  held = false;
  ExpectViewShowsList();
  EXPECT_EQ(ShownRow(), 2);
}

// The tally's three columns, each a list box, show their lists together: a pass's end shows
// every column of its tally in one step, whatever the event loop runs between the columns'
// changes, the start of the next pass included.
class TallyColumnsTest : public testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < lists.size(); ++i)
      boxes[i] = std::make_unique<ui::ListBox>(lists[i], nullptr);
    ui::ListBox::ShowTogether({boxes[0].get(), boxes[1].get(), boxes[2].get()},
                              [this] { return processing; });
  }

  // Every row the views show is a whole row of one tally.
  void ExpectWholeRows() {
    const int rows = boxes[0]->model()->rowCount();
    for (const auto& box : boxes) ASSERT_EQ(box->model()->rowCount(), rows) << "a torn row";
    for (int row = 0; row < rows; ++row) {
      for (const auto& box : boxes)
        EXPECT_FALSE(box->model()->index(row, 0).data().toString().isEmpty()) << row;
    }
  }

  std::array<guard::TextList, 3> lists;  // address, local port, count
  std::array<std::unique_ptr<ui::ListBox>, 3> boxes;
  bool processing = false;
};

TEST_F(TallyColumnsTest, APassEndsWithEveryColumnShownAndTheNextHoldsThemAll) {
  guard::TextList& address = lists[0];
  guard::TextList& port = lists[1];
  guard::TextList& count = lists[2];
  // A pass writes one column before the others; the event loop runs a tick in between,
  // which starts the next pass: it clears the tally and holds the views.
  port.Append("7777");
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        processing = true;
        for (guard::TextList& column : lists) column.Clear();
      },
      Qt::QueuedConnection);
  address.Append("203.0.113.9");
  count.Append("3");
  for (int turn = 0; turn < 3; ++turn) {
    QCoreApplication::processEvents();
    ExpectWholeRows();
  }
  // The next pass ends: its tally is shown, whole.
  address.Append("198.51.100.7");
  port.Append("27015");
  count.Append("2");
  processing = false;
  QCoreApplication::processEvents();
  ExpectWholeRows();
  ASSERT_EQ(boxes[0]->model()->rowCount(), 1);
  EXPECT_EQ(boxes[0]->model()->index(0, 0).data().toString(), QStringLiteral("198.51.100.7"));
  EXPECT_EQ(boxes[1]->model()->index(0, 0).data().toString(), QStringLiteral("27015"));
  EXPECT_EQ(boxes[2]->model()->index(0, 0).data().toString(), QStringLiteral("2"));
}

TEST_F(ListBoxTest, SelectionIsTheSameOnBothSides) {
  for (const char* text : {"a", "b", "c", "d"}) list.Append(text);
  QCoreApplication::processEvents();
  QSignalSpy clicks(box.get(), &ui::ListBox::Click);

  list.SetSelectedIndex(2);
  ExpectViewShowsList();
  EXPECT_EQ(clicks.count(), 1);  // a row selected by program is a click, as by hand

  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualRect(box->model()->index(3, 0)).center());
  EXPECT_EQ(list.SelectedIndex(), 3);
  ExpectViewShowsList();
  EXPECT_EQ(clicks.count(), 2);

  list.RemoveAt(0);  // a row above the selected one
  ExpectViewShowsList();
  list.RemoveAt(list.SelectedIndex());
  ExpectViewShowsList();
  list.SetSelectedIndex(0);
  list.Clear();
  ExpectViewShowsList();
  EXPECT_EQ(list.SelectedIndex(), -1);
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// The style's own drawing of each row, as wide as the list: what a list box showed before
// its rows were drawn from pictures.
class DrawnByTheStyle final : public QStyledItemDelegate {
 public:
  explicit DrawnByTheStyle(QListView* view) : QStyledItemDelegate(view), view_(view) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {view_->viewport()->width(), QStyledItemDelegate::sizeHint(option, index).height()};
  }

 private:
  QListView* view_;
};

// A list box draws its rows from pictures it keeps: after every change, of the texts, the
// selection, the rows' width or the colours, it shows exactly what the style draws, and
// never a picture of what a row showed before.
TEST(ListBoxPictures, ShowWhatTheStyleDrawsAfterEveryChange) {
  QWidget window;
  guard::TextList shownList;
  guard::TextList drawnList;
  auto* shown = new ui::ListBox(shownList, &window);
  auto* drawn = new ui::ListBox(drawnList, &window);
  drawn->setItemDelegate(new DrawnByTheStyle(drawn));
  // Narrow enough that the IPv6 prefix is elided.
  shown->setGeometry(0, 0, 90, 80);
  drawn->setGeometry(100, 0, 90, 80);
  for (ui::ListBox* box : {shown, drawn}) box->setFocusPolicy(Qt::NoFocus);
  window.resize(200, 90);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const auto fill = [](std::vector<std::string> texts) {
    return [texts = std::move(texts)](guard::TextList& list) {
      list.Clear();
      for (const std::string& text : texts) list.Append(text);
    };
  };
  const auto select = [](int row) { return [row](guard::TextList& list) { list.SetSelectedIndex(row); }; };
  struct Step {
    const char* name;
    std::function<void(guard::TextList&)> change;
  };
  const Step steps[] = {
      {"first rows, one elided", fill({"203.0.113.9", "198.51.100.7", "2001:db8:1:2::/64"})},
      {"rows change places", fill({"198.51.100.7", "203.0.113.9", "2001:db8:1:2::/64"})},
      {"a row selected", select(1)},
      {"another selected, the first plain again", select(0)},
      {"a text changed under the selection", [](guard::TextList& list) { list.Replace(0, "192.0.2.1"); }},
      {"a scroll bar narrows every row",
       fill({"a", "b", "c", "d", "e", "f", "g", "h", "192.0.2.1", "203.0.113.9", "198.51.100.7"})},
      {"back to a few rows", fill({"203.0.113.9", "198.51.100.7"})},
  };
  const auto expectSame = [&](const char* name) {
    QCoreApplication::processEvents();
    const QImage picture = shown->viewport()->grab().toImage();
    const QImage drawing = drawn->viewport()->grab().toImage();
    EXPECT_FALSE(picture.isNull()) << name;
    EXPECT_TRUE(picture == drawing) << name;
  };
  for (const Step& step : steps) {
    step.change(shownList);
    step.change(drawnList);
    expectSame(step.name);
  }
  // More texts than the pictures kept: old ones go, and none is shown in a new one's place.
  for (int round = 0; round < 2 * ui::RowDelegate::kPictures / 4; ++round) {
    std::vector<std::string> texts;
    for (int row = 0; row < 4; ++row) texts.push_back("192.0.2." + std::to_string(round * 4 + row));
    const auto change = fill(texts);
    change(shownList);
    change(drawnList);
    expectSame("more texts than pictures kept");
  }
  QPalette colours = shown->palette();
  colours.setColor(QPalette::Base, QColor(255, 255, 224));
  colours.setColor(QPalette::Text, QColor(128, 0, 0));
  for (ui::ListBox* box : {shown, drawn}) box->setPalette(colours);
  expectSame("new colours");
}

}  // namespace
}  // namespace ui_test
