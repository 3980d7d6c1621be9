#pragma once
// What the notification area's tests and the tray control's share: a visible test picture,
// the expected fill of a text field, the icons on show.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstddef>
#include <string>
#include <vector>

namespace support {

inline QIcon Picture(const QColor& color) {
  QPixmap pixmap(32, 32);
  pixmap.fill(color);
  QPainter painter(&pixmap);
  painter.fillRect(8, 8, 16, 16, Qt::white);
  return QIcon(pixmap);
}

// The text, one NUL and blanks up to `size`; a text of `size` or more: its first `size`.
inline std::string Filled(const std::string& text, std::size_t size) {
  if (text.size() >= size) return text.substr(0, size);
  return text + '\0' + std::string(size - text.size() - 1, ' ');
}

inline std::string Field(const char* field, std::size_t size) { return std::string(field, size); }

// The live icons of the notification area: removed ones are hidden at once, deleted later.
inline std::vector<QSystemTrayIcon*> ShownIcons() {
  std::vector<QSystemTrayIcon*> shown;
  for (QSystemTrayIcon* icon : qApp->findChildren<QSystemTrayIcon*>())
    if (icon->isVisible()) shown.push_back(icon);
  return shown;
}

}  // namespace support
