#include "platform/process/secure_environment.h"

#include <sys/auxv.h>

#include <cstdlib>

namespace platform {
namespace {

// The loader already drops LD_* and glibc's own list in a secure process. These are the
// ones it leaves, read by Qt or by the libraries Qt loads, that would let the caller pick
// the code this process runs. Several of those libraries guard themselves only against
// set-id (real and effective ids differ), which a file capability does not change.
constexpr const char* kCodeLoadingVariables[] = {
    // Extra folders Qt searches for plugins of every kind, and for the platform plugin.
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    // Names of plugins to load, with options handed to them: the program chooses its own
    // platform (some, like vnc, open a listening port or write to a device), theme, style,
    // input method, generic input plugins and GL integration.
    "QT_QPA_PLATFORM",
    "QT_QPA_PLATFORMTHEME",
    "QT_STYLE_OVERRIDE",
    "QT_IM_MODULE",
    "QT_QPA_GENERIC_PLUGINS",
    "QT_XCB_GL_INTEGRATION",
    "QT_WAYLAND_SHELL_INTEGRATION",
    "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
    "QT_WAYLAND_DECORATION",
    // Prints every folder and library the plugin loader tries to the caller.
    "QT_DEBUG_PLUGINS",
    // Keyboard descriptions compiled from the caller's files.
    "QT_XKB_CONFIG_ROOT",
    // OpenGL drivers and vendor libraries (Mesa and libglvnd check only set-id).
    "LIBGL_DRIVERS_PATH",
    "GBM_BACKENDS_PATH",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__GLX_VENDOR_LIBRARY_NAME",
    // Modules GTK and GIO load when Qt's GTK theme is picked for a GNOME desktop.
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "GTK_IM_MODULE_FILE",
    "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR",
};

}  // namespace

std::span<const char* const> CodeLoadingVariables() { return kCodeLoadingVariables; }

void ScrubEnvironmentFor(unsigned long atSecure) {
  if (atSecure == 0) return;
  for (const char* name : kCodeLoadingVariables) ::unsetenv(name);
}

void ScrubEnvironmentIfPrivileged() { ScrubEnvironmentFor(::getauxval(AT_SECURE)); }

}  // namespace platform
