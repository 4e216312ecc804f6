// The shared error box and the orderly exit.
#pragma once

void err_mess(const char* mess_string);
[[noreturn]] void ende();
