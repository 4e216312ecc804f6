// The five full-screen images: 25 rows of 80 cells (code page 437 character,
// attribute byte), row by row from the top left, followed by one zero byte.
// Each name is a read-only array of kImageBytes bytes; the arrays are built at
// compile time from the screen descriptions in images.cpp.
#pragma once
#include <cstdint>

constexpr int kImageBytes = 4001;

extern const uint8_t (&LOGONDATA)[kImageBytes];  // timer logo
extern const uint8_t (&TIMSCREEN)[kImageBytes];  // timer working screen
extern const uint8_t (&LOGON)[kImageBytes];      // logger logo
extern const uint8_t (&LOGPARM)[kImageBytes];    // logger parameter form
extern const uint8_t (&LOGSCRN)[kImageBytes];    // logger run screen
