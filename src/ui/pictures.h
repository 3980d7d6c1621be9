#pragma once
// The program's own pictures, painted here so no image file has to travel with it.
#include <QCursor>
#include <QIcon>

namespace ui {

// The window and tray icon: a yellow diamond with black line work on a dark blue square,
// in 16 colours, as a 32 x 32 and a 16 x 16 image.
QIcon VelmoraIcon();

// The credit line's pointer: a pointing hand, 32 x 32, hot spot at the fingertip (12, 1).
QCursor PointingHandCursor();

}  // namespace ui
