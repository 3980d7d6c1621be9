#pragma once
// The steps of start-up that come before the main window.
#include "platform/files/instance_lock.h"
#include "ui/refusal.h"

namespace ui {

// Whether there is a display to talk to: DISPLAY or WAYLAND_DISPLAY is set.
bool HasDisplay();

// With no display, Qt's offscreen platform: a server without a desktop guards all the same.
// Must run before QApplication exists.
void UseOffscreenWithoutDisplay();

// Takes the installation's one-copy lock. When another copy holds it, or the lock file
// cannot be used, tells the user so through `output` and returns false (once the message
// is closed); the caller then ends the program.
bool IsOnlyCopy(platform::InstanceLock& lock, RefusalOutput output = RefusalOutput::MessageBox);
// The same for a lock that start-up tried already, and what came of it.
bool IsOnlyCopy(const platform::InstanceLock& lock, platform::InstanceLock::State state,
                RefusalOutput output);

}  // namespace ui
