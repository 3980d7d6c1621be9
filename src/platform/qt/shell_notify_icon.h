#pragma once
// The notification area: add, modify and delete one icon per (hWnd, uID), with its tip and
// balloon, over QSystemTrayIcon.
#include <cstdint>
#include <functional>

#include "platform/qt/notify_icon_data.h"

class QMenu;

namespace platform {

// What a window must be to receive the icon's mouse notifications: each mouse event on the
// icon arrives as a mouse move whose X, in twips, is the mouse message times the window's
// twips per pixel (the low half of the shell's message parameter, read as a pixel position).
class ShellMouseTarget {
 public:
  virtual ~ShellMouseTarget() = default;
  virtual void OnShellMouseMove(std::int16_t Button, std::int16_t Shift, float X, float Y) = 0;
};

// NIM_ADD puts up the icon of (hWnd, uID); refused when it is already there or cbSize is not
// 488. NIM_MODIFY changes what uFlags names (NIF_MESSAGE, NIF_ICON, NIF_TIP, NIF_INFO: a
// non-empty szInfo shows the balloon, an empty one clears it); NIM_DELETE takes the icon down.
// Both are refused for an icon that is not there. A refused call returns false and changes
// nothing. Texts are Windows-1252 up to the first NUL.
//
// One balloon at a time: a new one replaces the shown one, an empty one takes it down. On an
// XEmbed tray Qt draws it at the icon, once the tray has docked the icon (or after a short
// wait); on a StatusNotifierItem host, or with no tray host, the desktop's notification
// service shows it. Each mouse event on the icon reaches the window of hWnd as the shell's
// mouse messages; two clicks of a host that reports only activations, close enough in time,
// are a double click. NIM_DELETE takes the icon's balloon down with it.
bool Shell_NotifyIconA(std::uint32_t dwMessage, NOTIFYICONDATAA* lpData);

// The menu for the icon of (hWnd, uID) on a StatusNotifierItem host, which shows the icon's
// menu itself on a right click and reports no click: the same actions, exported with the
// icon. Elsewhere the right click reaches the window and nothing is exported. Null takes the
// menu away. False when the icon is not there; a new NIM_ADD needs the menu again.
bool SetNotifyIconMenu(WindowHandle hWnd, std::uint32_t uID, QMenu* menu);

// Replaces what stands behind Shell_NotifyIconA, so that tests can record the calls; an
// empty function puts the Qt notification area back.
using ShellNotifyBackend = std::function<bool(std::uint32_t dwMessage, const NOTIFYICONDATAA& data)>;
void SetShellNotifyBackend(ShellNotifyBackend backend);

}  // namespace platform
