#include "guard/text_list.h"

#include "guard_fakes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using guard::TextList;
using guard_test::CaseName;
using guard_test::Texts;
using Change = TextList::Change;

TEST(TextListTest, KeepsOrderAndGivesEmptyTextWhereThereIsNoRow) {
  TextList list;
  list.Append("10.0.0.1");
  list.Append("10.0.0.2");
  list.Append("10.0.0.3");
  list.Replace(1, "10.0.0.9");
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"10.0.0.1", "10.0.0.9", "10.0.0.3"}));
  EXPECT_EQ(list.Text(-1), "");
  EXPECT_EQ(list.Text(3), "");

  list.RemoveAt(3);
  list.RemoveAt(-1);
  list.Replace(3, "x");
  list.Replace(-1, "x");
  EXPECT_EQ(list.Count(), 3);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(0), "");
  EXPECT_FALSE(list.Contains("10.0.0.1"));
}

// The hash index must agree with a plain search of the texts after any mix of changes,
// in particular after the first of several equal rows goes away, whether it was built
// before the changes or after them.
TEST(TextListTest, IndexAgreesWithPlainSearchThroughAnyChanges) {
  const std::vector<std::string> alphabet = {"a", "b", "c", "d", ""};
  std::mt19937 random(20260307);
  TextList list;
  std::vector<std::string> model;
  for (int step = 0; step < 20000; ++step) {
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string& text = alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
    const int size = static_cast<int>(model.size());
    switch (pick(10)) {
      case 0:
      case 1:
      case 2:
        list.Append(text);
        model.push_back(text);
        break;
      case 3:
      case 4:
        if (size > 0) model.erase(model.begin());
        list.RemoveAt(0);
        break;
      case 5:
        if (size > 0) model.pop_back();
        list.RemoveAt(size - 1);
        break;
      case 6: {
        const int index = pick(size + 2) - 1;
        if (index >= 0 && index < size) model.erase(model.begin() + index);
        list.RemoveAt(index);
        break;
      }
      case 7:
      case 8: {
        const int index = pick(size + 2) - 1;
        if (index >= 0 && index < size) model[static_cast<std::size_t>(index)] = text;
        list.Replace(index, text);
        break;
      }
      default:
        if (pick(20) == 0) {
          model.clear();
          list.Clear();
        }
    }
    ASSERT_EQ(Texts(list), model) << "step " << step;
    if (step % 5 != 0) continue;  // some changes land before the index is first built
    for (const auto& probe : alphabet) {
      int expected = -1;
      for (int k = 0; k < static_cast<int>(model.size()); ++k) {
        if (model[static_cast<std::size_t>(k)] == probe) {
          expected = k;
          break;
        }
      }
      ASSERT_EQ(list.IndexOf(probe), expected) << "step " << step << " text '" << probe << "'";
      ASSERT_EQ(list.Contains(probe), expected >= 0);
    }
  }
}

TEST(TextListTest, ListenerHearsEveryChangeOnceAndNothingElse) {
  TextList list;
  std::vector<std::pair<Change, int>> heard;
  list.SetListener([&](Change change, int index) { heard.emplace_back(change, index); });

  list.Append("a");
  list.Append("b");
  list.Append("c");
  list.Replace(2, "z");
  list.SetSelectedIndex(1);
  list.RemoveAt(0);
  list.RemoveAt(5);
  list.Replace(7, "x");
  list.SetSelectedIndex(9);
  list.SetSelectedIndex(0);
  list.Clear();

  const std::vector<std::pair<Change, int>> expected = {
      {Change::Appended, 0},         {Change::Appended, 1}, {Change::Appended, 2}, {Change::Replaced, 2},
      {Change::SelectionChanged, 1}, {Change::Removed, 0},  {Change::Cleared, -1}};
  EXPECT_EQ(heard, expected);
}

TEST(TextListTest, ListenerSeesTheListAlreadyChanged) {
  TextList list;
  std::vector<int> countsSeen;
  list.SetListener([&](Change, int) { countsSeen.push_back(list.Count()); });
  list.Append("a");
  list.Append("b");
  list.RemoveAt(0);
  EXPECT_EQ(countsSeen, (std::vector<int>{1, 2, 1}));
}

struct SelectionCase {
  const char* name;
  int selected;
  int removed;
  int expected;
};

class SelectionFollowsRemoval : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionFollowsRemoval, KeepsTheSameRowSelected) {
  const SelectionCase& c = GetParam();
  TextList list;
  for (const char* text : {"a", "b", "c", "d"}) list.Append(text);
  list.SetSelectedIndex(c.selected);
  list.RemoveAt(c.removed);
  EXPECT_EQ(list.SelectedIndex(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(TextListTest, SelectionFollowsRemoval,
                         ::testing::Values(SelectionCase{"EarlierRowGoes", 2, 0, 1},
                                           SelectionCase{"MiddleRowBeforeGoes", 3, 1, 2},
                                           SelectionCase{"LaterRowGoes", 1, 3, 1},
                                           SelectionCase{"SelectedRowGoes", 2, 2, -1},
                                           SelectionCase{"NothingSelected", -1, 0, -1},
                                           SelectionCase{"OutOfRangeRemoval", 1, 4, 1}),
                         CaseName{});

TEST(TextListTest, SelectionIsOnlyARowOrNone) {
  TextList list;
  EXPECT_EQ(list.SelectedIndex(), -1);
  list.SetSelectedIndex(0);
  EXPECT_EQ(list.SelectedIndex(), -1);
  list.Append("a");
  list.Append("b");
  list.SetSelectedIndex(1);
  list.SetSelectedIndex(2);
  list.SetSelectedIndex(-2);
  EXPECT_EQ(list.SelectedIndex(), 1);
  list.SetSelectedIndex(-1);
  EXPECT_EQ(list.SelectedIndex(), -1);
  list.SetSelectedIndex(0);
  list.Clear();
  EXPECT_EQ(list.SelectedIndex(), -1);
}

}  // namespace
