#include "ui/list_box.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <utility>
#include <vector>

#include "ui/row_delegate.h"
#include "ui/text_list_model.h"

namespace ui {
namespace {

std::int16_t ButtonCode(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
  }
}

}  // namespace

void ListBox::Describe(std::function<std::string(const std::string& text)> tip) {
  model_->Describe(std::move(tip));
}

ListBox::ListBox(guard::TextList& list, QWidget* parent)
    : QListView(parent), list_(list), model_(new TextListModel(list, this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Every row is one line of text: lets the view skip measuring each of them.
  setUniformItemSizes(true);
  setItemDelegate(new RowDelegate(this));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideRight);
  list_.SetListener([this](guard::TextList::Change change, int index) { ListChanged(change, index); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ListBox::ViewSelectionChanged);
  // A row selected before the view had it is shown selected once it has.
  connect(model_, &TextListModel::Shown, this, &ListBox::ShowListSelection);
}

void ListBox::HoldWhile(std::function<bool()> held) { model_->HoldWhile(std::move(held)); }

void ListBox::ShowTogether(std::initializer_list<ListBox*> boxes, std::function<bool()> held) {
  std::vector<TextListModel*> models;
  for (ListBox* box : boxes) models.push_back(box->model_);
  TextListModel::ShowTogether(models, std::move(held));
}

// Every row is one line of the same height (setUniformItemSizes): a row whose text changed
// keeps its place, so the view repaints that row alone. A list view would lay all of its
// rows out again first, and repaint them all, for each change: on a busy server the tally
// changes on nearly every tick.
void ListBox::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                          const QList<int>& roles) {
  // Past QListView's on purpose: it is the one that lays the rows out again.
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);  // NOLINT(bugprone-parent-virtual-call)
}

// The right button opens a menu over the list and must not move the selection: the row
// "Desbanear Ip" removes is the one selected before the menu opened.
void ListBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
}

void ListBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::RightButton) QListView::mouseReleaseEvent(event);
  emit MouseUp(ButtonCode(event->button()));
}

void ListBox::ListChanged(guard::TextList::Change change, int index) {
  model_->Follow(change, index);
  if (change != guard::TextList::Change::Appended && change != guard::TextList::Change::Replaced) {
    ShowListSelection();
  }
}

void ListBox::ViewSelectionChanged() {
  const int row = ShownRow();
  if (row != list_.SelectedIndex()) list_.SetSelectedIndex(row);
  if (row >= 0) emit Click();
}

int ListBox::ShownRow() const {
  const QModelIndexList rows = selectionModel()->selectedIndexes();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void ListBox::ShowListSelection() {
  const int row = list_.SelectedIndex();
  if (row == ShownRow()) return;
  if (row < 0 || row >= model_->rowCount()) {
    selectionModel()->clearSelection();
    return;
  }
  const QModelIndex index = model_->index(row);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
}

}  // namespace ui
