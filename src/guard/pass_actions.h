#pragma once
// What a scan pass does to the host, one call for each kind of action: the pass decides,
// these act, in the order the pass calls them. A test puts recorders in their place.
#include <cstdint>
#include <string>

#include "guard/connection_snapshot.h"
#include "guard/guard_events.h"
#include "guard/text_list.h"

namespace guard {

class PassActions {
 public:
  virtual ~PassActions() = default;

  // Ends the connection in slot `index` of the last copy, for `reason`: at once, or under
  // way once asked and done by the time PassEnded returns.
  virtual void Cut(std::int32_t index, CutReason reason) = 0;
  // Shows the tray balloon; the texts are UTF-8.
  virtual void Balloon(const std::string& message, const std::string& title, std::int32_t iconType) = 0;
  // Writes down the new ban of `address` (the slot's remote address, or the IPv6 prefix it
  // is counted under) for the connection in `slot`.
  virtual void Log(const ModGetStack::ConnectionSlot& slot, const std::string& address) = 0;
  // Has the host refuse what `banList` bans, once the list has changed outside a pass or
  // a pass has ended.
  virtual void EnforceBans(const TextList& banList) = 0;
  // The pass has ended, however it ended: what it asked for and is still under way is done.
  virtual void PassEnded() {}
};

}  // namespace guard
