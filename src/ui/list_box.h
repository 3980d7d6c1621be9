#pragma once
// A list box: a view of one of the guard's lists, single selection, unsorted, whose
// selected row and the list's selected index are kept in step both ways.
#include <QListView>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "guard/text_list.h"

namespace ui {

class TextListModel;

class ListBox final : public QListView {
  Q_OBJECT
 public:
  // Becomes the list's one listener.
  ListBox(guard::TextList& list, QWidget* parent);

  // While `held` answers true the list box keeps showing what it shows (see
  // TextListModel::HoldWhile).
  void HoldWhile(std::function<bool()> held);
  // The same for `boxes` together, the columns of one table: they show their lists in one
  // step (see TextListModel::ShowTogether).
  static void ShowTogether(std::initializer_list<ListBox*> boxes, std::function<bool()> held);
  // What a row's tooltip says of its text (see TextListModel::Describe).
  void Describe(std::function<std::string(const std::string& text)> tip);

 signals:
  // A row was selected, by the user or by program.
  void Click();
  // A mouse button was released over the list: 1 left, 2 right, 4 middle.
  void MouseUp(std::int16_t button);

 protected:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void ListChanged(guard::TextList::Change change, int index);
  void ViewSelectionChanged();
  int ShownRow() const;
  void ShowListSelection();

  guard::TextList& list_;
  TextListModel* model_;
};

}  // namespace ui
