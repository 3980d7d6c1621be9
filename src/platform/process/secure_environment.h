#pragma once
// The environment of a process started with raised privileges.
#include <string_view>

namespace platform {

// In a process started with raised privileges (a file capability or set-id: AT_SECURE),
// keeps of the environment only what a desktop session needs to reach its display, its
// session bus and its locale, each value checked for form, and removes everything else:
// Qt, Mesa, the GL and Vulkan loaders, GTK and GIO each read variables that make them load
// code from a folder the caller names, and a list of those to remove would always miss
// one. Must run before Qt starts. Does nothing in an ordinary process.
void ScrubEnvironmentIfPrivileged();

// The decision above, given the AT_SECURE value.
void ScrubEnvironmentFor(unsigned long atSecure);

// Whether a privileged process keeps `name` with `value`:
//   DISPLAY                  [host]:display[.screen], the host letters, digits, '.', '-', '_'
//   WAYLAND_DISPLAY          a socket name (letters, digits, '.', '-', '_') or an absolute path
//   XAUTHORITY               an absolute path
//   XDG_RUNTIME_DIR          an absolute path
//   DBUS_SESSION_BUS_ADDRESS unix:path=/... or unix:abstract=..., maybe ",guid=" 32 hex digits
//   LANG, LC_ALL, LC_*       a locale name (letters, digits, '_', '.', '-', '@')
//   PATH                     absolute folders, ':' apart (programs started from here hold
//                            no raised privilege, but an empty entry would mean the caller's folder)
// An absolute path has no ".." part and no control character.
bool KeptInSecureMode(std::string_view name, std::string_view value);

}  // namespace platform
