// The five full-screen images: 25 rows of 80 cells (code page 437 character,
// attribute byte), row by row from the top left, followed by one zero byte.
// Each name is a read-only array of IMAGE_BYTES bytes; the arrays are built at
// compile time from the screen descriptions in images.cpp.
#pragma once
#include <cstdint>

constexpr int IMAGE_BYTES = 4001;

extern const uint8_t (&LOGONDATA)[IMAGE_BYTES];  // timer logo
extern const uint8_t (&TIMSCREEN)[IMAGE_BYTES];  // timer working screen
extern const uint8_t (&LOGON)[IMAGE_BYTES];      // logger logo
extern const uint8_t (&LOGPARM)[IMAGE_BYTES];    // logger parameter form
extern const uint8_t (&LOGSCRN)[IMAGE_BYTES];    // logger run screen
