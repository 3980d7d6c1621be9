#include "platform/yield.h"

#include <utility>

namespace platform {
namespace {
std::function<void()>& InstalledYield() {
  static std::function<void()> yield;
  return yield;
}
}  // namespace

void SetYield(std::function<void()> yield) { InstalledYield() = std::move(yield); }

void Yield() {
  if (auto& yield = InstalledYield()) yield();
}

}  // namespace platform
