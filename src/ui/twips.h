#pragma once
// The window is laid out in twips, 1440 to the inch.

namespace ui {

// Pixels for a length in twips on a device of `dpi` logical dots per inch, to the nearest.
constexpr int TwipsToPixels(int twips, int dpi) { return (twips * dpi + 720) / 1440; }

}  // namespace ui
