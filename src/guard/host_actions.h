#pragma once
// The pass's actions on the real host: a cut goes to the stack through the cutter, a
// balloon to the callback the window hands in, a log line to log.txt in the program's
// folder, stamped with the local time.
#include <ctime>
#include <functional>
#include <string>

#include "guard/pass_actions.h"

namespace guard {

class HostActions final : public PassActions {
 public:
  using BalloonSink =
      std::function<void(const std::string& message, const std::string& title, std::int32_t iconType)>;
  using LocalClock = std::function<std::tm()>;

  // `folder` holds log.txt; `balloon` must be callable for as long as the actions are used;
  // `localTime` stamps the log's lines.
  HostActions(std::string folder, BalloonSink balloon, LocalClock localTime = SystemLocalTime);

  void Cut(std::int32_t index) override;
  void Balloon(const std::string& message, const std::string& title, std::int32_t iconType) override;
  // A log that cannot be written is not an error of the pass: the next ban tries again.
  void Log(const ModGetStack::ConnectionSlot& slot) override;

  // The system's local date and time.
  static std::tm SystemLocalTime();

 private:
  const std::string folder_;
  const BalloonSink balloon_;
  const LocalClock localTime_;
};

}  // namespace guard
