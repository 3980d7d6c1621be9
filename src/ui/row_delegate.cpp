#include "ui/row_delegate.h"

#include <QEvent>
#include <QListView>
#include <QPainter>

namespace ui {

RowDelegate::RowDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {
  view->installEventFilter(this);
}

// The view measures one row for all (setUniformItemSizes), so the first row's width would
// otherwise be every row's.
QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {view_->viewport()->width(), QStyledItemDelegate::sizeHint(option, index).height()};
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
  // The picture stands for what lies beneath the row too: the view's plain background.
  const QWidget* viewport = view_->viewport();
  const QBrush background = viewport->palette().brush(viewport->backgroundRole());
  if (background.style() != Qt::SolidPattern || option.rect.isEmpty()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem row = option;
  initStyleOption(&row, index);
  const qreal ratio = painter->device()->devicePixelRatioF();
  const Key key{row.text, option.rect.size(), static_cast<int>(row.state), static_cast<int>(row.features),
                ratio};
  auto found = pictures_.constFind(key);
  if (found == pictures_.constEnd()) {
    if (pictures_.size() >= kPictures) pictures_.clear();
    QPixmap picture(option.rect.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(background.color());
    QPainter onPicture(&picture);
    QStyleOptionViewItem at = option;
    at.rect.moveTopLeft({0, 0});
    QStyledItemDelegate::paint(&onPicture, at, index);
    onPicture.end();
    found = pictures_.insert(key, picture);
  }
  painter->drawPixmap(option.rect.topLeft(), *found);
}

// The view's own events go on to it: the delegate's filter is for editors, whose keys
// (Tab among them) it takes.
bool RowDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return QStyledItemDelegate::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange: pictures_.clear(); break;
    default: break;
  }
  return false;
}

}  // namespace ui
