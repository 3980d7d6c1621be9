#include "guard/guard_window.h"

namespace guard {

std::tm GuardWindow::LocalTime() const {
  const std::time_t now = std::time(nullptr);
  return *std::localtime(&now);
}

}  // namespace guard
