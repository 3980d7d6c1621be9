#pragma once
// One of the window's lists: ordered texts, unsorted, with a selected index.
// A hash index answers "where is this text" in O(1); one listener hears every change
// so the window's view can follow.
#include <cstdint>
#include <functional>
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
  // Removes row `index`; out-of-range indices are ignored.
  void RemoveAt(int index);
  void Clear();
  int Count() const;
  // The text of row `index`, or the empty text when there is no such row.
  const std::string& Text(int index) const;
  // Replaces row `index`; out-of-range indices are ignored.
  void Replace(int index, std::string text);

  // -1 when no row is selected.
  int SelectedIndex() const;
  void SetSelectedIndex(int index);

  // The first row whose text equals `text`, or -1.
  int IndexOf(std::string_view text) const;
  bool Contains(std::string_view text) const { return IndexOf(text) >= 0; }

  void SetListener(Listener listener);

 private:
  // ... implementation-defined members
};

}  // namespace guard
