#include "ui/text_list_model.h"

#include <QString>

namespace ui {

TextListModel::TextListModel(const guard::TextList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list), rows_(list.Count()) {}

int TextListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant TextListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return QString::fromStdString(list_.Text(index.row()));
}

void TextListModel::Follow(guard::TextList::Change change, int index) {
  using Change = guard::TextList::Change;
  switch (change) {
    case Change::Appended:
      if (unannounced_++ == 0) {
        QMetaObject::invokeMethod(this, &TextListModel::AnnounceAppended, Qt::QueuedConnection);
      }
      break;
    case Change::Removed:
      AnnounceAppended();
      if (index < 0 || index >= rows_) return;
      beginRemoveRows(QModelIndex(), index, index);
      --rows_;
      endRemoveRows();
      break;
    case Change::Replaced:
      // A row not yet announced shows its new text when it is.
      if (index < 0 || index >= rows_) return;
      emit dataChanged(this->index(index), this->index(index), {Qt::DisplayRole});
      break;
    case Change::Cleared:
      beginResetModel();
      rows_ = 0;
      unannounced_ = 0;
      endResetModel();
      break;
    case Change::SelectionChanged: AnnounceAppended(); break;
  }
}

void TextListModel::AnnounceAppended() {
  if (unannounced_ == 0) return;
  beginInsertRows(QModelIndex(), rows_, rows_ + unannounced_ - 1);
  rows_ += unannounced_;
  unannounced_ = 0;
  endInsertRows();
}

}  // namespace ui
