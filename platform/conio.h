// The runtime's console, keyboard, clock and exit operations, on top of video
// memory and the installed machine. All coordinates are 0-based.
#pragma once
#include <cstdint>

#include "platform/machine.h"
#include "platform/video.h"

namespace platform {

// Screen.
void clear_screen();                // blanks in the start attribute, cursor to 0,0
void set_cursor(int row, int col);  // the hardware cursor
void show_cursor(bool visible);
void set_cursor_large(bool large);  // insert-mode cursor shape
// Writes characters at the cursor keeping each cell's attribute; the cursor
// advances and wraps to the next row after column 79; '\n' moves to the start
// of the next row, '\r' to the start of the row. Nothing scrolls: output that
// would go past the bottom-right cell stops there.
void put_char(char c);
void put_text(const char* text);
int print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same at a 1-based screen row and column, as the screen tables give
// positions: put_at(9, 7, ...) writes from the ninth row, seventh column.
void put_at(int row, int col, const char* text);
int print_at(int row, int col, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Copies cells between a buffer and a screen rectangle, 0-based inclusive.
void write_rect(int top, int left, int bottom, int right, const uint8_t* cells);
void read_rect(int top, int left, int bottom, int right, uint8_t* cells);

// Keyboard.
// (The programs' own getch and kbhit are the window kit's, window.h.)
bool key_ready();  // a key is waiting; does not consume it
int read_key();    // one code, waiting for it
bool wait_key_until(int64_t deadline_local_us);
void beep();

// Clock.
struct ClockReading {
  int64_t day;  // local days since 1970-01-01
  int h, m, s, hs;
};
int64_t local_us();
ClockReading read_clock();
// The BIOS tick count: ticks since local midnight at 1193182/65536 a second.
uint32_t bios_ticks();
constexpr uint32_t kTicksPerDay = 0x1800B0;

// Driver interrupt.
// Whether a driver answered; see DriverPort::driver_call.
bool driver_call(uint16_t regs[8]);
// A wait for the trigger input; see DriverPort::begin_trigger_wait.
void begin_trigger_wait(WakeOn on = WakeOn::kEdges);
void end_trigger_wait();
bool trigger_wake();

// Process end.
void leave_message(const char* text);
[[noreturn]] void exit_program(int status);

}  // namespace platform
