#include "platform/qt/shell_handles.h"

#include <QPointer>
#include <QWidget>
#include <map>
#include <unordered_map>

namespace platform {
namespace {

struct WindowRegistry {
  std::unordered_map<const QObject*, WindowHandle> byWidget;
  std::unordered_map<WindowHandle, QPointer<QWidget>> byHandle;
  WindowHandle next = 0x00010000;
};

struct IconRegistry {
  std::map<qint64, IconHandle> byKey;
  std::unordered_map<IconHandle, QIcon> byHandle;
  IconHandle next = 0x00020000;
};

// Never destroyed: icons must not outlive the application object's teardown in a static
// destructor, and the registries are reachable for the whole run anyway.
WindowRegistry& Windows() {
  static auto& registry = *new WindowRegistry;
  return registry;
}

IconRegistry& Icons() {
  static auto& registry = *new IconRegistry;
  return registry;
}

}  // namespace

WindowHandle WindowHandleOf(QWidget* widget) {
  if (widget == nullptr) return 0;
  WindowRegistry& registry = Windows();
  const auto found = registry.byWidget.find(widget);
  if (found != registry.byWidget.end()) return found->second;
  const WindowHandle handle = registry.next++;
  registry.byWidget.emplace(widget, handle);
  registry.byHandle.emplace(handle, widget);
  QObject::connect(widget, &QObject::destroyed, [handle](QObject* gone) {
    Windows().byWidget.erase(gone);
    Windows().byHandle.erase(handle);
  });
  return handle;
}

QWidget* WidgetOfHandle(WindowHandle handle) {
  const WindowRegistry& registry = Windows();
  const auto found = registry.byHandle.find(handle);
  return found == registry.byHandle.end() ? nullptr : found->second.data();
}

IconHandle IconHandleOf(const QIcon& icon) {
  if (icon.isNull()) return 0;
  IconRegistry& registry = Icons();
  const auto found = registry.byKey.find(icon.cacheKey());
  if (found != registry.byKey.end()) return found->second;
  const IconHandle handle = registry.next++;
  registry.byKey.emplace(icon.cacheKey(), handle);
  registry.byHandle.emplace(handle, icon);
  return handle;
}

QIcon IconOfHandle(IconHandle handle) {
  const IconRegistry& registry = Icons();
  const auto found = registry.byHandle.find(handle);
  return found == registry.byHandle.end() ? QIcon() : found->second;
}

}  // namespace platform
