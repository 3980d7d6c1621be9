#pragma once
// What the guard asks of the window that hosts it: the total's caption, and the pause
// button and clock.
#include <string>

namespace guard {

class GuardWindow {
 public:
  virtual ~GuardWindow() = default;

  virtual void SetLabel1Caption(const std::string& caption) = 0;

  // Command2 and Timer1, for pause and resume.
  virtual std::string Command2Caption() const = 0;
  virtual void SetCommand2Caption(const std::string& caption) = 0;
  virtual void SetTimer1Enabled(bool enabled) = 0;
};

}  // namespace guard
