#pragma once
// What a scan pass reports of the table it walked: the total's caption.
#include <string>

namespace guard {

class GuardWindow {
 public:
  virtual ~GuardWindow() = default;

  virtual void SetLabel1Caption(const std::string& caption) = 0;
};

}  // namespace guard
