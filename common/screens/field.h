// The one-line field editor.
#pragma once
#include <cstdint>

void fcolor(uint8_t attribute);  // attribute of painted fields
// Adds an ending key: Esc (27) and Return (13) are ordinary keys, any other
// value is the scan code of an extended key.
void fbreakon(int key);
// Edits a field of `width` cells at 0-based (row, col), starting from
// default_text; stores the result in text (at most width characters) and
// returns the ending key: 0 for Return, 27 for Esc, else the scan code.
int16_t finptstred(int row, int col, int width, char* text, const char* default_text);

// Back to the ending keys of program start and the default field colour.
void field_editor_reset();
