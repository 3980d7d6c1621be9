#pragma once
// The cutter: ends one connection of the snapshot through the stack.
#include <cstdint>

namespace ModGetStack {

// Asks the stack to end the connection in slot `index`, rebuilt from its raw fields.
// False, with nothing sent, when the index names no slot or a raw field is empty, not a
// decimal number or outside 32-bit signed range. True once handed over, whatever the
// stack answers; `answer`, when given, then holds that answer (0 or an errno). A slot the last copy wrote
// holds its row's very values: the request is made from that row, and names the row to the stack, with
// nothing parsed back; an IPv6 row's goes to the stack's IPv6 cut.
bool CloseConnection(std::int32_t index, int* answer = nullptr);

}  // namespace ModGetStack
