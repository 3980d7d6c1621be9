#pragma once
// One of the guard's lists as a Qt model. The guard changes the list and only then tells
// its listener, so the model counts the rows it has announced to its views itself and
// never asks the list for a row count in the middle of a change.
//
// A pass appends tens of thousands of rows between two yields, and announcing each one to
// the views costs more than the pass's own work on it; appended rows are therefore told to
// the views in one batch when the event loop next runs (the views show nothing sooner), or
// at once when another change needs them announced first.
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

  // Announces the rows appended since the last announcement.
  void AnnounceAppended();

 private:
  const guard::TextList& list_;
  int rows_;             // announced to the views
  int unannounced_ = 0;  // appended after those, not yet announced
};

}  // namespace ui
