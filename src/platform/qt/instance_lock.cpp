#include "platform/qt/instance_lock.h"

#include <unistd.h>

#include <QDir>
#include <QStandardPaths>

namespace platform {
namespace {

QString LockPath(const QString& name) {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!runtime.isEmpty()) return QDir(runtime).filePath(name + QStringLiteral(".lock"));
  // The temp folder is shared by every user: the user id keeps the lock per user, and
  // another user's file cannot block this one.
  return QDir(QDir::tempPath()).filePath(QStringLiteral("%1-%2.lock").arg(name).arg(::getuid()));
}

}  // namespace

InstanceLock::InstanceLock(const QString& name) : lock_(std::make_unique<QLockFile>(LockPath(name))) {
  // Never stale by age, so a live holder is never broken; a lock whose process has died
  // (same host, pid gone or now another program) is stale at once and taken over.
  lock_->setStaleLockTime(0);
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::TryLock() { return lock_->isLocked() || lock_->tryLock(0); }

}  // namespace platform
