#pragma once
// 32-bit window and icon handles for the shell's record, handed out by this layer.
#include <QIcon>

#include "platform/qt/notify_icon_data.h"

class QWidget;

namespace platform {

// The handle of `widget`, the same for its whole life and never reused; 0 for no widget.
WindowHandle WindowHandleOf(QWidget* widget);
// The live widget behind `handle`, or nullptr once it is gone (or for an unknown handle).
QWidget* WidgetOfHandle(WindowHandle handle);

// The handle of `icon`; copies of one icon share it. 0 for a null icon. Icons handed out
// stay known for the rest of the run (a program has a handful).
IconHandle IconHandleOf(const QIcon& icon);
// The icon behind `handle`; a null icon for 0 or an unknown handle.
QIcon IconOfHandle(IconHandle handle);

}  // namespace platform
