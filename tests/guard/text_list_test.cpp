#include "guard/text_list.h"

#include "guard_fakes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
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
// One random change of `list`, made to `model` (the list as a plain vector) too.
void ChangeAtRandom(TextList& list, std::vector<std::string>& model, std::mt19937& random) {
  static const std::vector<std::string> alphabet = {"a", "b", "c", "d", ""};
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
}

TEST(TextListTest, IndexAgreesWithPlainSearchThroughAnyChanges) {
  static const std::vector<std::string> probes = {"a", "b", "c", "d", ""};
  std::mt19937 random(20260307);
  TextList list;
  std::vector<std::string> model;
  for (int step = 0; step < 20000; ++step) {
    ChangeAtRandom(list, model, random);
    ASSERT_EQ(Texts(list), model) << "step " << step;
    if (step % 5 != 0) continue;  // some changes land before the index is first built
    for (const auto& probe : probes) {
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

std::multiset<std::string> Held(const TextList& list) {
  const std::vector<std::string> texts = Texts(list);
  return {texts.begin(), texts.end()};
}

// Who follows the list by its edits holds the same texts as the list, however far apart it
// looks; where the list cannot answer, it reads the list whole.
TEST(TextListTest, ItsEditsReplayedGiveTheList) {
  std::mt19937 random(20261225);
  TextList list;
  std::vector<std::string> model;
  std::multiset<std::string> followed;
  std::uint64_t seen = 0;
  bool replayed = false;
  for (int look = 0; look < 3000; ++look) {
    // Now and then far apart, past the edits the list keeps for a list this short.
    const int changes = look % 200 == 199 ? 6000 : static_cast<int>(random() % 40);
    for (int k = 0; k < changes; ++k) ChangeAtRandom(list, model, random);
    if (const auto edits = list.EditsSince(seen)) {
      replayed = true;
      for (const TextList::Edit& edit : *edits) {
        ASSERT_GT(edit.version, seen);
        ASSERT_LE(edit.version, list.Version());
        if (edit.added) {
          followed.insert(edit.text);
        } else {
          const auto held = followed.find(edit.text);
          ASSERT_NE(held, followed.end()) << "look " << look << ": '" << edit.text << "' left unseen";
          followed.erase(held);
        }
      }
    } else {
      followed = Held(list);
    }
    seen = list.Version();
    ASSERT_EQ(followed, Held(list)) << "look " << look;
  }
  EXPECT_TRUE(replayed);
}

// When the list does not know every edit since a version, it says so.
TEST(TextListTest, EditsItNoLongerKnowsAreNotAnswered) {
  TextList list;
  list.Append("a");
  const std::uint64_t beforeTheFirstQuestion = list.Version() - 1;
  EXPECT_FALSE(list.EditsSince(beforeTheFirstQuestion)) << "the record starts with the first question";
  const std::uint64_t started = list.Version();
  list.Append("b");
  list.Replace(0, "c");
  list.RemoveAt(1);
  const auto edits = list.EditsSince(started);
  ASSERT_TRUE(edits);
  std::vector<std::pair<std::string, bool>> got;
  for (const TextList::Edit& edit : *edits) got.emplace_back(edit.text, edit.added);
  EXPECT_EQ(
      got, (std::vector<std::pair<std::string, bool>>{{"b", true}, {"a", false}, {"c", true}, {"b", false}}));
  EXPECT_FALSE(list.EditsSince(list.Version() + 1)) << "a version the list has not reached";
  EXPECT_TRUE(list.EditsSince(list.Version()).value().empty());

  const std::uint64_t beforeClear = list.Version();
  list.Clear();
  EXPECT_FALSE(list.EditsSince(beforeClear));
  const std::uint64_t cleared = list.Version();
  list.Append("d");
  ASSERT_TRUE(list.EditsSince(cleared));
  EXPECT_EQ(list.EditsSince(cleared)->size(), 1U);

  // Many more edits than rows: the oldest are dropped, the latest still answered.
  for (int k = 0; k < 10000; ++k) {
    list.Append("e");
    list.RemoveAt(list.Count() - 1);
  }
  EXPECT_FALSE(list.EditsSince(cleared));
  const std::uint64_t recent = list.Version();
  list.Replace(0, "f");
  ASSERT_TRUE(list.EditsSince(recent));
  EXPECT_EQ(list.EditsSince(recent)->size(), 2U);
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
