/*
 * Text output and rectangle writes change character and attribute cells in the shared video
 * memory, then ask the display port to present them. The cursor calls only record position,
 * visibility and shape there, so they show no sooner than a later present. Formatted and
 * positioned output all ends in put_text, which feeds one character at a time to emit, where
 * wrapping and the stop at the last cell are decided. Keys, time, driver calls and exit pass to
 * the installed machine's ports, with the clock readings worked out here from local microseconds.
 */
#include "platform/conio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

void clear_screen() {
  // Bit 7 is the PC's blink attribute; masking it off keeps the blanked screen from blinking.
  const uint8_t attr = kStartAttribute & 0x7F;
  for (int i = 0; i < kScreenBytes; i += 2) {
    video.cells[i] = ' ';
    video.cells[i + 1] = attr;
  }
  video.cursor_row = 0;
  video.cursor_col = 0;
  display_port().present();
}

void set_cursor(int row, int col) {
  if (row < 0) row = 0;
  if (row >= kRows) row = kRows - 1;
  if (col < 0) col = 0;
  if (col >= kCols) col = kCols - 1;
  video.cursor_row = row;
  video.cursor_col = col;
}

void show_cursor(bool visible) {
  video.cursor_visible = visible;
}
void set_cursor_large(bool large) {
  video.cursor_large = large;
}

namespace {
// Set once output has filled the bottom-right cell: further output is dropped
// rather than scrolled.
bool at_end = false;

void emit(char c) {
  if (c == '\n') {
    // On the last row the cursor stays where it is, column included, since nothing scrolls.
    if (video.cursor_row < kRows - 1) {
      ++video.cursor_row;
      video.cursor_col = 0;
    }
    at_end = false;
    return;
  }
  if (c == '\r') {
    video.cursor_col = 0;
    at_end = false;
    return;
  }
  // The position is tested as well as the flag, so output resumes once set_cursor has moved the
  // cursor elsewhere.
  if (at_end && video.cursor_row == kRows - 1 && video.cursor_col == kCols - 1) return;
  cell_char(video.cursor_row, video.cursor_col) = static_cast<uint8_t>(c);
  if (video.cursor_col < kCols - 1) {
    ++video.cursor_col;
  } else if (video.cursor_row < kRows - 1) {
    video.cursor_col = 0;
    ++video.cursor_row;
  } else {
    at_end = true;
  }
}
}  // namespace

void put_char(char c) {
  emit(c);
  display_port().present();
}

void put_text(const char* text) {
  // Each string starts afresh: with the cursor still on the bottom-right cell, its first character
  // overwrites that cell.
  at_end = false;
  for (const char* p = text; *p != '\0'; ++p) emit(*p);
  display_port().present();
}

int print(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  // Text beyond 511 characters is cut, yet n is the full formatted length.
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  put_text(buf);
  return n;
}

void put_at(int row, int col, const char* text) {
  set_cursor(row - 1, col - 1);
  put_text(text);
}

int print_at(int row, int col, const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  put_at(row, col, buf);
  return n;
}

// The buffer holds two bytes per cell, rows packed without gaps. Row 2, column 10 starts at byte
// (2 * 80 + 10) * 2 = 340. The rectangle is not clipped, so it must lie on the screen.
void write_rect(int top, int left, int bottom, int right, const uint8_t* cells) {
  const int width = (right - left + 1) * 2;
  for (int r = top; r <= bottom; ++r) {
    std::memcpy(&video.cells[(r * kCols + left) * 2], cells, width);
    cells += width;
  }
  display_port().present();
}

void read_rect(int top, int left, int bottom, int right, uint8_t* cells) {
  const int width = (right - left + 1) * 2;
  for (int r = top; r <= bottom; ++r) {
    std::memcpy(cells, &video.cells[(r * kCols + left) * 2], width);
    cells += width;
  }
}

bool key_ready() {
  return key_port().key_ready();
}
int read_key() {
  return key_port().read_key();
}
bool wait_key_until(int64_t deadline_local_us) {
  return key_port().wait_key(deadline_local_us);
}
void beep() {
  display_port().beep();
}

int64_t local_us() {
  return clock_port().local_us();
}

ClockReading read_clock() {
  const int64_t us = clock_port().local_us();
  const int64_t day_us = 86400LL * 1000000;
  int64_t day = us / day_us;
  int64_t rest = us % day_us;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 us becomes day -1,
  // 23:59:59.99.
  if (rest < 0) {
    rest += day_us;
    --day;
  }
  ClockReading c;
  c.day = day;
  const int64_t secs = rest / 1000000;
  c.h = static_cast<int>(secs / 3600);
  c.m = static_cast<int>(secs / 60 % 60);
  c.s = static_cast<int>(secs % 60);
  c.hs = static_cast<int>(rest / 10000 % 100);
  return c;
}

uint32_t bios_ticks() {
  const int64_t day_us = 86400LL * 1000000;
  int64_t rest = clock_port().local_us() % day_us;
  if (rest < 0) rest += day_us;
  // 1193182 / 65536 ticks a second; whole ticks since midnight. At that rate
  // the last fraction of a second of the day would count past the day's
  // 0x1800B0 ticks, so the count holds there until midnight, as the BIOS does.
  // rest < 86,400,000,000, so rest * 1193182 < 2^63: 64 bits hold it.
  const int64_t ticks = rest * 1193182 / (65536LL * 1000000);
  // Just before midnight the formula gives 1573042, and the result holds at 1573039.
  return static_cast<uint32_t>(ticks < kTicksPerDay ? ticks : kTicksPerDay - 1);
}

bool driver_call(uint16_t regs[8]) {
  return driver_port().driver_call(regs);
}

void begin_trigger_wait(WakeOn on) {
  driver_port().begin_trigger_wait(on);
}

void end_trigger_wait() {
  driver_port().end_trigger_wait();
}

bool trigger_wake() {
  return driver_port().trigger_wake();
}

void leave_message(const char* text) {
  display_port().leave_message(text);
}

// The abort keeps the noreturn promise, as returning from here would be undefined behaviour.
void exit_program(int status) {
  display_port().exit(status);
  std::abort();  // a machine whose exit returned
}

}  // namespace platform
