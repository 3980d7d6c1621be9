#pragma once
// One of the guard's lists as a Qt model. The guard changes the list and only then tells
// its listener, so the model counts the rows it has announced to its views itself and
// never asks the list for a row count in the middle of a change.
#include <QAbstractListModel>

#include "guard/text_list.h"

namespace ui {

class TextListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  TextListModel(const guard::TextList& list, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Tells the views of one change the list has just made.
  void Follow(guard::TextList::Change change, int index);

 private:
  const guard::TextList& list_;
  int rows_;
};

}  // namespace ui
