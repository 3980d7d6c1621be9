#include "ui/start_up.h"

#include <QFileInfo>
#include <QtGlobal>
#include <cstring>

#include "platform/files/instance_lock.h"

namespace ui {

bool HasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void UseOffscreenWithoutDisplay() {
  if (!HasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool IsOnlyCopy(platform::InstanceLock& lock, RefusalOutput output) {
  return IsOnlyCopy(lock, lock.TryLock(), output);
}

bool IsOnlyCopy(const platform::InstanceLock& lock, platform::InstanceLock::State state,
                RefusalOutput output) {
  using State = platform::InstanceLock::State;
  if (state == State::Locked) return true;
  if (state == State::HeldElsewhere) {
    // The box says no more than it always did; standard error (a service's journal) names
    // the installation and the process to look at.
    const QString folder = QFileInfo(QString::fromStdString(lock.Path())).absolutePath();
    const QString holder = lock.Holder() > 0 ? QStringLiteral("process %1").arg(lock.Holder())
                                             : QStringLiteral("another process");
    Refuse({QMessageBox::Information, QStringLiteral("Creado by Quenby[xD]"),
            QStringLiteral("Ya tiene el Velmora abierto!!!!"),
            QStringLiteral("%1: velmora.lock is held by %2").arg(folder, holder)},
           output);
    return false;
  }
  // Without the lock two copies of one installation could run, each cutting and banning
  // on its own and writing one log: the program does not start.
  const QString path = QString::fromStdString(lock.Path());
  QString text;
  QString detail = path;
  switch (state) {
    case State::NotAFile: text = QStringLiteral("El archivo de bloqueo no es un archivo normal"); break;
    case State::OpenToOthers:
      text = QStringLiteral("Otros usuarios pueden abrir el archivo de bloqueo");
      detail += QStringLiteral("; only its owner and group may open it: chmod o-rw");
      break;
    default:
      text = QStringLiteral("No se pudo abrir el archivo de bloqueo: ") +
             QString::fromLocal8Bit(std::strerror(lock.Error()));
      detail +=
          QStringLiteral("; where the program may not create it, the installation does: see the README");
      break;
  }
  Refuse({QMessageBox::Critical, QStringLiteral("error!!!"), text, detail}, output);
  return false;
}

}  // namespace ui
