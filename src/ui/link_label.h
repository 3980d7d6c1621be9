#pragma once
// A label that reports clicks and pointer moves over it, for the credit line.
#include <QLabel>

namespace ui {

class LinkLabel final : public QLabel {
  Q_OBJECT
 public:
  LinkLabel(const QString& text, QWidget* parent);

 signals:
  void Click();
  void MouseMove();

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace ui
