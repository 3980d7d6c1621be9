#pragma once
// Opens a file or a web address with the program the desktop associates with it.
#include <QString>

class QWidget;

namespace platform {

constexpr int SW_SHOWNORMAL = 1;

// Only the verb "Open" is known. `file` is a local path or a web address. Returns true
// when the desktop accepted the request; callers here do not look.
bool ShellExecuteA(QWidget* owner, const QString& operation, const QString& file, const QString& parameters,
                   const QString& directory, int showCmd);

}  // namespace platform
