#include "ui/text_list_model.h"

#include <QString>
#include <algorithm>
#include <utility>

namespace ui {

TextListModel::TextListModel(const guard::TextList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list), group_(std::make_shared<Group>()) {
  for (int row = 0; row < list.Count(); ++row) shown_.push_back(list.Text(row));
  group_->members.push_back(this);
}

int TextListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant TextListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const std::string& text = shown_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) return QString::fromStdString(text);
  if (role == Qt::ToolTipRole && tip_) {
    const std::string tip = tip_(text);
    if (!tip.empty()) return QString::fromStdString(tip);
  }
  return {};
}

void TextListModel::HoldWhile(std::function<bool()> held) { group_->held = std::move(held); }

void TextListModel::ShowTogether(const std::vector<TextListModel*>& models, std::function<bool()> held) {
  const auto group = std::make_shared<Group>();
  group->members = models;
  group->held = std::move(held);
  for (TextListModel* model : models) model->group_ = group;
}

void TextListModel::Follow(guard::TextList::Change change, int index) {
  using Change = guard::TextList::Change;
  switch (change) {
    case Change::Appended:
    case Change::Replaced:
    case Change::Cleared: ShowSoon(); break;
    case Change::Removed:
      // The row goes from the views as it goes from the list, so that the rows after it
      // (and a selection among them) move up with it; what else differs is told later.
      if (index < 0 || index >= rowCount()) return;
      beginRemoveRows(QModelIndex(), index, index);
      shown_.erase(shown_.begin() + index);
      endRemoveRows();
      break;
    case Change::SelectionChanged:
      // A view can select only a row it has been told of.
      if (index >= rowCount()) ShowUnlessHeld();
      break;
  }
}

void TextListModel::ShowSoon() {
  if (group_->showPending) return;
  group_->showPending = true;
  QMetaObject::invokeMethod(
      this,
      [group = group_] {
        group->showPending = false;
        group->members.front()->ShowUnlessHeld();
      },
      Qt::QueuedConnection);
}

void TextListModel::ShowUnlessHeld() {
  if (group_->held && group_->held()) {
    ShowSoon();
    return;
  }
  for (TextListModel* member : group_->members) member->ShowList();
}

void TextListModel::ShowList() {
  const int rows = list_.Count();
  const int kept = std::min(rows, rowCount());
  // Each run of changed rows is one signal: a single row repaints only its own line.
  int runFirst = -1;  // the first row of the run of changed rows under way, or -1
  for (int row = 0; row < kept; ++row) {
    std::string& shown = shown_[static_cast<std::size_t>(row)];
    const std::string& now = list_.Text(row);
    if (shown == now) {
      if (runFirst >= 0) emit dataChanged(index(runFirst), index(row - 1), {Qt::DisplayRole});
      runFirst = -1;
      continue;
    }
    shown = now;
    if (runFirst < 0) runFirst = row;
  }
  if (runFirst >= 0) emit dataChanged(index(runFirst), index(kept - 1), {Qt::DisplayRole});
  if (rows > kept) {
    beginInsertRows(QModelIndex(), kept, rows - 1);
    for (int row = kept; row < rows; ++row) shown_.push_back(list_.Text(row));
    endInsertRows();
  } else if (rowCount() > rows) {
    beginRemoveRows(QModelIndex(), rows, rowCount() - 1);
    shown_.resize(static_cast<std::size_t>(rows));
    endRemoveRows();
  }
  emit Shown();
}

}  // namespace ui
