#include "platform/qt/shell_execute.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace platform {
namespace {

bool IsWebAddress(const QUrl& url) {
  const QString scheme = url.scheme();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// A web address as it is; an absolute path, or one relative to `directory` (else to the
// working folder), as a local file. Anything else, another scheme included, is refused.
QUrl ToOpenable(const QString& file, const QString& directory) {
  if (file.isEmpty()) return {};
  if (QDir::isAbsolutePath(file)) return QUrl::fromLocalFile(QDir::cleanPath(file));
  const QUrl url(file, QUrl::StrictMode);
  if (!url.scheme().isEmpty()) return IsWebAddress(url) ? url : QUrl();
  const QDir base = directory.isEmpty() ? QDir::current() : QDir(directory);
  return QUrl::fromLocalFile(QFileInfo(base, file).absoluteFilePath());
}

}  // namespace

bool ShellExecuteA(QWidget* /*owner*/, const QString& operation, const QString& file,
                   const QString& /*parameters*/, const QString& directory, int /*showCmd*/) {
  // The shell's verbs ignore letter case; "Open" is the only one known here.
  if (operation.compare(QLatin1String("Open"), Qt::CaseInsensitive) != 0) return false;
  const QUrl target = ToOpenable(file, directory);
  if (!target.isValid() || target.isEmpty()) return false;
  return QDesktopServices::openUrl(target);
}

}  // namespace platform
