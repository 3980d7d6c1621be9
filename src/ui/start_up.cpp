#include "ui/start_up.h"

#include <QtGlobal>

#include "platform/qt/instance_lock.h"

namespace ui {

bool HasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void UseOffscreenWithoutDisplay() {
  if (!HasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool IsOnlyCopy(platform::InstanceLock& lock, RefusalOutput output) {
  if (lock.TryLock()) return true;
  Refuse({QMessageBox::Information,
          QStringLiteral("Creado by Quenby[xD]"),
          QStringLiteral("Ya tiene el Velmora abierto!!!!"),
          {}},
         output);
  return false;
}

}  // namespace ui
