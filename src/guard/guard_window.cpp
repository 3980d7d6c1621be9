#include "guard/guard_window.h"

namespace guard {

std::tm GuardWindow::LocalTime() const {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  return local != nullptr ? *local : std::tm{};
}

}  // namespace guard
