#pragma once
// Balloons where Qt cannot draw them at the icon (a StatusNotifierItem host, or no tray host
// at all): the desktop's notification service (org.freedesktop.Notifications on the session
// bus) shows them, one at a time, as the shell shows balloons.
#include <QString>
#include <QSystemTrayIcon>

namespace platform {

// Shows `title` and `message` in place of the notification shown before; without a session
// bus or notification service the balloon is dropped. Balloons asked for while the service
// has not yet answered for the last one are held, and only the newest is sent once it has.
void ShowDesktopNotification(const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon);
// Takes the shown one down, if any; a held one is dropped.
void HideDesktopNotification();
// The same, returning only once the service has had the request: for the program's end,
// which does not wait for the event loop.
void HideDesktopNotificationNow();

}  // namespace platform
