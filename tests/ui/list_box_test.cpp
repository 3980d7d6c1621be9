// A list box over one of the guard's lists: rows and selection follow the list, and the
// user's selection reaches the list.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <string>

#include "guard/text_list.h"
#include "ui/list_box.h"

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
