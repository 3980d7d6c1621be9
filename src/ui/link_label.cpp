#include "ui/link_label.h"

#include <QMouseEvent>

namespace ui {

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setMouseTracking(true);
}

void LinkLabel::mouseMoveEvent(QMouseEvent* event) {
  emit MouseMove();
  event->accept();
}

// A click is a left press and release both over the label.
void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Click();
}

}  // namespace ui
