#pragma once
// A balloon with no notification area to hang from: the desktop's notification service
// (org.freedesktop.Notifications on the session bus) shows it, when there is one.
#include <QString>
#include <QSystemTrayIcon>

namespace platform {

// Shows `title` and `message`, replacing the one shown before; without a session bus or
// notification service the balloon is dropped.
void ShowDesktopNotification(const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon);
// Closes the last one shown, if any.
void HideDesktopNotification();

}  // namespace platform
