#pragma once
// The cutter: turns one connection of the snapshot into the request the stack ends it by.
#include <cstdint>

#include "platform/tcp_stack.h"

namespace ModGetStack {

// Makes in `order` the request that ends the connection in slot `index`, rebuilt from its
// raw fields. False, with `order` left as it was, when the index names no slot, no stack is
// in use, or a raw field is empty, not a decimal number or outside 32-bit signed range. A
// slot the last copy wrote holds its row's very values: the request is made from that row,
// and names the row to the stack, with nothing parsed back; an IPv6 row's is an IPv6 cut.
// The request holds what the slot holds now: a later copy may write the slot again.
bool OrderCut(std::int32_t index, platform::CutOrder& order);

}  // namespace ModGetStack
