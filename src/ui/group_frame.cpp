#include "ui/group_frame.h"

#include <QPainter>

namespace ui {

GroupFrame::GroupFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

// What QGroupBox's own paintEvent draws (the style's group box control), into the picture.
void GroupFrame::paintEvent(QPaintEvent*) {
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  const Drawn now{size(),
                  option.text,
                  static_cast<int>(option.state),
                  option.palette.cacheKey(),
                  static_cast<int>(option.palette.currentColorGroup()),
                  font(),
                  style(),
                  devicePixelRatioF()};
  if (picture_.isNull() || !(now == drawn_)) {
    picture_ = QPixmap(size() * now.ratio);
    picture_.setDevicePixelRatio(now.ratio);
    picture_.fill(Qt::transparent);
    QPainter onPicture(&picture_);
    onPicture.setFont(font());
    style()->drawComplexControl(QStyle::CC_GroupBox, &option, &onPicture, this);
    drawn_ = now;
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, picture_);
}

}  // namespace ui
