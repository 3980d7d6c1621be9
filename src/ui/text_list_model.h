#pragma once
// One of the guard's lists as a Qt model. The guard changes the list and only then tells
// its listener, so the model keeps the texts it has shown its views and never asks the
// list for a row in the middle of a change.
//
// A pass clears the tally and appends it anew, tens of thousands of rows between two
// yields, and on a busy server it does so on nearly every tick. Told row by row, or as a
// reset of the whole list, the views would lay out and paint every row of it each time.
// So the views are told once the event loop next runs (they show nothing sooner), and only
// of what differs from what they show: the rows whose text changed, and the rows added or
// taken away at the end. A pass that leaves the tally as it was costs the views nothing.
// A change that needs the views in step at once (a removal, the selection of a row they
// do not have yet) is told at once.
//
// Lists that are the columns of one table (the tally's address, port and count) are shown
// together, in one step: told one by one, a turn of the event loop between two of them
// could start the next pass and hold the rest, and a row would show its port beside an
// empty address and count.
#include <QAbstractListModel>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "guard/text_list.h"

namespace ui {

class TextListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  TextListModel(const guard::TextList& list, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // What a row's tooltip says of its text (the empty text: none), asked as the view shows it.
  void Describe(std::function<std::string(const std::string& text)> tip) { tip_ = std::move(tip); }

  // Takes in one change the list has just made.
  void Follow(guard::TextList::Change change, int index);

  // While `held` answers true, the views keep showing what they show, and are told of the
  // list once it answers false at a later turn of the event loop.
  void HoldWhile(std::function<bool()> held);
  // The same for `models` together: their views are told of their lists in one step, never
  // one without the others. The models must live as long as one another.
  static void ShowTogether(const std::vector<TextListModel*>& models, std::function<bool()> held);

 signals:
  // The views have just been told how the list differs from what they showed.
  void Shown();

 private:
  // The models shown together (this one alone unless ShowTogether joined it to others).
  struct Group {
    std::vector<TextListModel*> members;
    std::function<bool()> held;
    bool showPending = false;  // a ShowSoon is queued
  };

  // Tells the views of the group's lists at the event loop's next turn, once.
  void ShowSoon();
  // Tells them now, unless the group is held.
  void ShowUnlessHeld();
  void ShowList();

  const guard::TextList& list_;
  std::vector<std::string> shown_;  // what the views show, row by row
  std::shared_ptr<Group> group_;
  std::function<std::string(const std::string&)> tip_;
};

}  // namespace ui
