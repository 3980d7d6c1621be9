#pragma once
// What the tray tests share: a visible test picture and the expected fill of a text field.
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <cstddef>
#include <string>

namespace tray_test {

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

}  // namespace tray_test
