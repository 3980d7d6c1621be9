#pragma once
// One of the window's lists: ordered texts, unsorted, with a selected index.
// A hash index answers "where is this text" in O(1); one listener hears every change
// so the window's view can follow. The index is built by the first lookup and kept from
// then on, so a list that is never searched (the tally) pays nothing for it; so is the
// record of its edits, by the first question about them.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace guard {

class TextList {
 public:
  enum class Change { Appended, Removed, Replaced, Cleared, SelectionChanged };
  // index is the row concerned (-1 for Cleared).
  using Listener = std::function<void(Change change, int index)>;

  void Append(std::string text);
  // Removes row `index`; out-of-range indices are ignored. Removing the first or the
  // last row is O(1); a row in between costs O(Count()).
  // The selected row stays selected (its index moves down with it) unless it is the one
  // removed, which leaves no row selected; no separate SelectionChanged is sent for that.
  void RemoveAt(int index);
  // Also leaves no row selected.
  void Clear();
  int Count() const;
  // The text of row `index`, or the empty text when there is no such row.
  const std::string& Text(int index) const;
  // Replaces row `index`; out-of-range indices are ignored.
  void Replace(int index, std::string text);

  // -1 when no row is selected.
  int SelectedIndex() const;
  // -1 or the index of a row; anything else is ignored.
  void SetSelectedIndex(int index);

  // The first row whose text equals `text`, or -1.
  int IndexOf(std::string_view text) const;
  bool Contains(std::string_view text) const;

  void SetListener(Listener listener);

  // Goes up with every change of the texts (not of the selection): who follows the list
  // can tell in O(1) whether it changed since it last looked.
  std::uint64_t Version() const { return version_; }

  // A text that came onto the list (appended, or a replacement) or left it (removed, or
  // replaced), and the version that change made.
  struct Edit {
    std::string text;
    bool added;
    std::uint64_t version;
  };
  // The edits since the list was at `version`, oldest first, so that who follows a long list
  // need not read it whole for a few changes; nullopt when the list does not know them all:
  // the record starts with the first call, keeps some thousands more edits than the list has
  // rows, and starts again at Clear. The span lasts until the next change of the texts.
  std::optional<std::span<const Edit>> EditsSince(std::uint64_t version) const;

 private:
  // Row k carries the stamp base_ + k, so dropping the first row only moves base_.
  // For each text the index keeps how many rows hold it and the stamp of the first of
  // them; after that first row goes, `first` is only a lower bound (exact false) and
  // IndexOf walks forward from it once to find the new first row.
  struct Occurrences {
    int count = 0;
    std::int64_t first = 0;
    bool exact = true;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  void Forget(const std::string& text, std::int64_t stamp);
  void RebuildIndex() const;
  void Remember(const std::string& text, std::int64_t stamp) const;
  void Notify(Change change, int index);
  // Notes an edit of the change being made, before Notify counts it.
  void Record(const std::string& text, bool added);

  std::deque<std::string> texts_;
  std::int64_t base_ = 0;
  mutable std::unordered_map<std::string, Occurrences, TextHash, std::equal_to<>> index_;
  mutable bool indexed_ = false;
  int selected_ = -1;
  std::uint64_t version_ = 0;
  mutable bool recording_ = false;
  mutable std::vector<Edit> edits_;
  // Every edit of a version after this one is in edits_.
  mutable std::uint64_t editsFrom_ = 0;
  Listener listener_;
};

}  // namespace guard
