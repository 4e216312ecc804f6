// Code page 437, the PC's character set, as Unicode: what each of the 256
// character codes of video memory looks like on the terminal.
#pragma once
#include <cstdint>

namespace cp437 {

// The Unicode character of a code. 0x00 gives U+0000, which the presenter
// shows as a blank as the PC does; 0x01-0x1F and 0x7F are the PC's glyphs
// (☺ ☻ ♥ ... ⌂), not control characters.
char32_t to_unicode(uint8_t code);

// The code of a Unicode character, or -1 when code page 437 has none.
int from_unicode(char32_t ch);

}  // namespace cp437
