#include "ui/start_up.h"

#include <QMessageBox>
#include <QtGlobal>

#include "platform/qt/instance_lock.h"

namespace ui {

bool HasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void UseOffscreenWithoutDisplay() {
  if (!HasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool IsOnlyCopy(platform::InstanceLock& lock) {
  if (lock.TryLock()) return true;
  QMessageBox::information(nullptr, QStringLiteral("Creado by Quenby[xD]"),
                           QStringLiteral("Ya tiene el Velmora abierto!!!!"));
  return false;
}

}  // namespace ui
