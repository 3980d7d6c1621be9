#pragma once
// What the guard keeps in, and asks of, the window that hosts it. The window owns one
// GuardState for the whole run; the scan pass and the clock read and write it in place.
#include <cstdint>
#include <ctime>
#include <string>

#include "guard/attack_log.h"
#include "guard/text_list.h"

namespace guard {

struct GuardState {
  TextList List1;  // ban list, oldest first
  TextList List2;  // tally: remote address
  TextList List3;  // tally: local port
  TextList List4;  // tally: count
  TextList List5;  // allowed local ports

  bool Processing = false;
  bool ShowListening = false;
  bool PortAllowed = false;
  std::int32_t BanTickCount = 0;
  std::int32_t NPermitidos = 0;
  std::int16_t BlockPorts = 0;

  // From the settings, fixed once loaded.
  std::int32_t MaxConex = 0;
  std::int32_t BanTicks = 0;

  // log.txt, written by the scan pass alone.
  AttackLog Log;
};

class GuardWindow {
 public:
  virtual ~GuardWindow() = default;

  virtual void SetLabel1Caption(const std::string& caption) = 0;
  // The tray balloon (texts are UTF-8).
  virtual void Popup(const std::string& message, const std::string& title, std::int32_t iconType) = 0;
  // The program's folder, where log.txt lives.
  virtual std::string ProgramFolder() const = 0;

  // Command2 and Timer1, for pause and resume.
  virtual std::string Command2Caption() const = 0;
  virtual void SetCommand2Caption(const std::string& caption) = 0;
  virtual void SetTimer1Enabled(bool enabled) = 0;

  // Local date and time, for the attack log. The system's clock unless overridden.
  virtual std::tm LocalTime() const;
};

}  // namespace guard
