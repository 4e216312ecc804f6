// The shared error box and the orderly exit.
#pragma once
#include <cstdint>

void err_mess(const char* mess_string);
[[noreturn]] void ende();
// The driver error box over the logo screen: `text` centred in it until a
// key, then the box is closed and the program ends through ende. The box's
// handle is kept in abort_win.
[[noreturn]] void driver_error_box(int16_t& abort_win, const char* text);
