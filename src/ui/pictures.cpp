#include "ui/pictures.h"

#include <QImage>
#include <QPixmap>
#include <cmath>

namespace ui {
namespace {

// The classic 16-colour palette; the icon uses four of them.
const QList<QRgb> kPalette16 = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};
constexpr uint kBlack = 0;
constexpr uint kDarkBlue = 4;
constexpr uint kYellow = 11;

// One square image: the diamond's outline and its two axes (the facets) in black.
QImage DiamondImage(int size) {
  QImage image(size, size, QImage::Format_Indexed8);
  image.setColorTable(kPalette16);
  image.fill(kDarkBlue);
  const double centre = (size - 1) / 2.0;
  const double radius = size / 2.0 - 1.0;
  const double line = size >= 32 ? 1.5 : 1.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = std::abs(x - centre);
      const double dy = std::abs(y - centre);
      const double distance = dx + dy;
      if (distance > radius) continue;
      const bool outline = distance > radius - line;
      const bool axis = dx < 0.6 || dy < 0.6;
      image.setPixel(x, y, outline || axis ? kBlack : kYellow);
    }
  }
  return image;
}

const char* const kHandXpm[] = {
    "32 32 3 1",
    ". c None",
    "# c #000000",
    "o c #FFFFFF",
    "................................",
    "............##..................",
    "...........#oo#.................",
    "...........#oo#.................",
    "...........#oo#.................",
    "...........#oo#.................",
    "...........#oo###...............",
    "...........#oo#oo###............",
    "...........#oo#oo#oo###.........",
    "...........#oo#oo#oo#oo#........",
    "........##.#oo#oo#oo#oo#........",
    ".......#oo##oo#oo#oo#oo#........",
    ".......#ooooooooooooooo#........",
    "........#oooooooooooooo#........",
    "........#oooooooooooooo#........",
    ".........#ooooooooooooo#........",
    ".........#ooooooooooooo#........",
    "..........#oooooooooooo#........",
    "..........#ooooooooooo#.........",
    "...........#oooooooooo#.........",
    "...........############.........",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
};

}  // namespace

QIcon VelmoraIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(DiamondImage(32)));
  icon.addPixmap(QPixmap::fromImage(DiamondImage(16)));
  return icon;
}

QCursor PointingHandCursor() { return QCursor(QPixmap(kHandXpm), 12, 1); }

}  // namespace ui
