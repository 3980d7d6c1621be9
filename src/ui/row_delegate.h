#pragma once
// How a list box draws its rows. Each row is as wide as the list, so that a text longer
// than the list is elided at its end and the list never scrolls sideways.
//
// A row is drawn by the style, once, into a picture kept for its text, size and state; a
// repaint of the row copies the picture. On a busy server the tally's rows come and go
// and move on nearly every pass, and the style lays each row's text out afresh whenever
// it draws it: that layout was most of what the shown window cost. A list shows the same
// few texts again and again, so few pictures are made.
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

class QListView;

namespace ui {

class RowDelegate final : public QStyledItemDelegate {
 public:
  // The pictures kept at most (a list shows a dozen rows, a few kilobytes each); past them
  // they are made afresh.
  static constexpr int kPictures = 64;

  explicit RowDelegate(QListView* view);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  // A change of the view's palette, font or style draws every row anew.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What a row's picture depends on besides the view's palette, font and style.
  struct Key {
    QString text;
    QSize size;
    int state;
    int features;
    qreal ratio;
    friend bool operator==(const Key&, const Key&) = default;
    friend size_t qHash(const Key& key, size_t seed) {
      return qHashMulti(seed, key.text, key.size.width(), key.size.height(), key.state, key.features,
                        key.ratio);
    }
  };

  QListView* view_;
  mutable QHash<Key, QPixmap> pictures_;
};

}  // namespace ui
