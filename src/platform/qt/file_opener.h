#pragma once
// Opening a local file with the desktop's opener, xdg-open, and hearing how that went. An
// opener that is there may still fail: no application for the file's type, or a default
// one that needs a terminal (it exits 3 or 4). Qt's own opening starts it detached and
// never hears of that, so it is run here as a child whose end is watched.
#include <QString>
#include <functional>

class QObject;

namespace platform {

// Starts the opener on `path`, a child process of `owner`'s (it goes with `owner`). Returns
// false when there is no opener: on the offscreen platform, or with no xdg-open on PATH.
// Otherwise `ended` runs later on this thread with true when the opener ended with status
// 0, and with false when it could not start, ended with another status or by a signal.
bool OpenLocalFile(QObject* owner, const QString& path, std::function<void(bool opened)> ended);

// The program run as the opener in place of xdg-open, on any platform; empty for xdg-open
// again. For tests.
void UseFileOpener(const QString& program);

}  // namespace platform
