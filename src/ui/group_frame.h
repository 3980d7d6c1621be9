#pragma once
// A group box that draws its frame and title from a picture. The style draws them anew
// for every repaint of anything inside the box that does not paint its own background
// (Label1's total, for one): it measures the title's text and loads the frame's image each
// time, a millisecond or so, several times a second on a busy server. The picture is made
// again whenever what the style drew it from changes: the size, title, state, palette,
// font or style.
#include <QFont>
#include <QGroupBox>
#include <QPixmap>
#include <QStyleOptionGroupBox>

namespace ui {

class GroupFrame final : public QGroupBox {
  Q_OBJECT
 public:
  GroupFrame(const QString& title, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the picture was drawn from.
  struct Drawn {
    QSize size;
    QString title;
    int state = 0;
    qint64 palette = 0;
    int colourGroup = 0;
    QFont font;
    const QStyle* style = nullptr;
    qreal ratio = 0;
    friend bool operator==(const Drawn&, const Drawn&) = default;
  };

  QPixmap picture_;
  Drawn drawn_;
};

}  // namespace ui
