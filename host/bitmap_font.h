// A 5x7 bitmap font for the axis labels of the spectrum picture: printable
// ASCII, one column of space between characters, drawn at a whole-number
// scale. Small enough to carry, and no font files to find at run time.
#pragma once

#include <cstdint>
#include <string>

namespace vqrhost {

inline constexpr int GLYPH_WIDTH = 5;
inline constexpr int GLYPH_HEIGHT = 7;
inline constexpr int GLYPH_ADVANCE = GLYPH_WIDTH + 1;

// The glyph's rows, top first; bit 4 is the leftmost column. Characters
// outside printable ASCII get a hollow box.
const std::uint8_t* glyphRows(char c);

// Width in pixels of a text drawn at `scale` (no trailing space).
int textWidth(const std::string& text, int scale);

}  // namespace vqrhost
