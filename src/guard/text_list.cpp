#include "guard/text_list.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace guard {
namespace {

// Edits kept beyond one per row: a follower that looks after every pass finds its own,
// while the record stays the size of the list.
constexpr std::size_t kEditsBeyondRows = 4096;

}  // namespace

void TextList::Append(std::string text) {
  const auto row = static_cast<std::int64_t>(texts_.size());
  if (indexed_) Remember(text, base_ + row);
  Record(text, /*added=*/true);
  texts_.push_back(std::move(text));
  Notify(Change::Appended, static_cast<int>(row));
}

void TextList::RemoveAt(int index) {
  if (index < 0 || index >= Count()) return;
  const auto row = static_cast<std::size_t>(index);
  Record(texts_[row], /*added=*/false);
  if (row == 0) {
    if (indexed_) Forget(texts_.front(), base_);
    texts_.pop_front();
    ++base_;
  } else if (row + 1 == texts_.size()) {
    if (indexed_) Forget(texts_.back(), base_ + index);
    texts_.pop_back();
  } else {
    // Every later row moves up one place, so every later stamp would change.
    texts_.erase(texts_.begin() + index);
    if (indexed_) RebuildIndex();
  }
  if (selected_ == index) {
    selected_ = -1;
  } else if (selected_ > index) {
    --selected_;
  }
  Notify(Change::Removed, index);
}

void TextList::Clear() {
  texts_.clear();
  index_.clear();
  indexed_ = false;
  base_ = 0;
  selected_ = -1;
  edits_.clear();
  editsFrom_ = version_ + 1;
  Notify(Change::Cleared, -1);
}

int TextList::Count() const { return static_cast<int>(texts_.size()); }

const std::string& TextList::Text(int index) const {
  static const std::string kNone;
  if (index < 0 || index >= Count()) return kNone;
  return texts_[static_cast<std::size_t>(index)];
}

void TextList::Replace(int index, std::string text) {
  if (index < 0 || index >= Count()) return;
  std::string& slot = texts_[static_cast<std::size_t>(index)];
  Record(slot, /*added=*/false);
  Record(text, /*added=*/true);
  if (indexed_) {
    Forget(slot, base_ + index);
    Remember(text, base_ + index);
  }
  slot = std::move(text);
  Notify(Change::Replaced, index);
}

int TextList::SelectedIndex() const { return selected_; }

void TextList::SetSelectedIndex(int index) {
  if (index < -1 || index >= Count() || index == selected_) return;
  selected_ = index;
  Notify(Change::SelectionChanged, index);
}

bool TextList::Contains(std::string_view text) const {
  if (!indexed_) RebuildIndex();
  return index_.find(text) != index_.end();
}

int TextList::IndexOf(std::string_view text) const {
  if (!indexed_) RebuildIndex();
  const auto found = index_.find(text);
  if (found == index_.end()) return -1;
  Occurrences& rows = found->second;
  if (!rows.exact) {
    // Some row at or after the bound holds the text: count > 0 says so.
    auto stamp = std::max(rows.first, base_);
    while (texts_[static_cast<std::size_t>(stamp - base_)] != text) ++stamp;
    rows.first = stamp;
    rows.exact = true;
  }
  return static_cast<int>(rows.first - base_);
}

std::optional<std::span<const TextList::Edit>> TextList::EditsSince(std::uint64_t version) const {
  if (!recording_) {
    recording_ = true;
    editsFrom_ = version_;
  }
  if (version < editsFrom_ || version > version_) return std::nullopt;
  const auto first = std::partition_point(edits_.begin(), edits_.end(),
                                          [version](const Edit& edit) { return edit.version <= version; });
  return std::span<const Edit>(first, edits_.end());
}

void TextList::Record(const std::string& text, bool added) {
  if (!recording_) return;
  edits_.push_back(Edit{text, added, version_ + 1});
  if (edits_.size() <= texts_.size() + kEditsBeyondRows) return;
  // The older half goes: the cost of each edit stays constant.
  const auto kept = edits_.begin() + static_cast<std::ptrdiff_t>(edits_.size() / 2);
  editsFrom_ = std::prev(kept)->version;
  edits_.erase(edits_.begin(), kept);
}

void TextList::SetListener(Listener listener) { listener_ = std::move(listener); }

void TextList::Remember(const std::string& text, std::int64_t stamp) const {
  auto found = index_.find(text);
  if (found == index_.end()) {
    index_.emplace(text, Occurrences{1, stamp, true});
    return;
  }
  Occurrences& rows = found->second;
  ++rows.count;
  if (stamp < rows.first) {
    rows.first = stamp;
    rows.exact = true;
  }
}

void TextList::Forget(const std::string& text, std::int64_t stamp) {
  const auto found = index_.find(text);
  Occurrences& rows = found->second;
  if (--rows.count == 0) {
    index_.erase(found);
  } else if (rows.first == stamp) {
    rows.first = stamp + 1;
    rows.exact = false;
  }
}

void TextList::RebuildIndex() const {
  index_.clear();
  indexed_ = true;
  for (std::size_t row = 0; row < texts_.size(); ++row) {
    Remember(texts_[row], base_ + static_cast<std::int64_t>(row));
  }
}

void TextList::Notify(Change change, int index) {
  if (change != Change::SelectionChanged) ++version_;
  if (listener_) listener_(change, index);
}

}  // namespace guard
