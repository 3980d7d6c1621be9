#pragma once
// The product's own web host: in the window's caption, followed by its ten blanks, and
// behind the credit line.

namespace ui {

inline constexpr char kWebHost[] = "velmora.example.org";

}  // namespace ui
