#pragma once
// Twips (1/1440 inch) against a widget's screen: 15 twips a pixel at 96 dots per inch.
#include <QWidget>
#include <cmath>

namespace platform {

inline float TwipsPerPixelX(const QWidget& widget) {
  return 1440.0f / static_cast<float>(widget.logicalDpiX());
}

inline float TwipsPerPixelY(const QWidget& widget) {
  return 1440.0f / static_cast<float>(widget.logicalDpiY());
}

inline int TwipsToPixelsX(const QWidget& widget, int twips) {
  return static_cast<int>(std::lround(twips * widget.logicalDpiX() / 1440.0));
}

inline int TwipsToPixelsY(const QWidget& widget, int twips) {
  return static_cast<int>(std::lround(twips * widget.logicalDpiY() / 1440.0));
}

}  // namespace platform
