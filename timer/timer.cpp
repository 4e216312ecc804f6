// tivantime: times tests of 5001 reads of channel 0 with the BIOS tick count
// and shows the statistics of every test, with a bar that moves one step per
// test, until a key is pressed.
#include "timer/timer.h"

#include <cstring>

#include "common/driver/tivan.h"
#include "common/screens/errbox.h"
#include "common/screens/images.h"
#include "common/screens/window.h"
#include "platform/conio.h"

int16_t abort_win;

// Bar image n - 1 is n dark shade blocks followed by blanks, 64 cells in all,
// so each image covers what is left of a longer one.
constexpr int BAR_STEPS = 64;
struct BarImage {
  char bar_string[BAR_STEPS + 1];
};
BarImage bar[BAR_STEPS];

int32_t test_count;
int32_t samples;
int32_t count;
int32_t start_time;
int32_t end_time;
float elapsed_time;
float rtime;
float itime;
float atime;
float ettime;
uint8_t bar_val;
uint8_t adc_val;

namespace {

constexpr char BAR_BLOCK = '\xB2';  // code page 437 dark shade
// A tick is counted as exactly 1/18 second.
constexpr double SECS_PER_TICK = 1.0 / 18;

void timer_reset() {
  abort_win = 0;
  std::memset(bar, 0, sizeof bar);
  test_count = samples = count = 0;
  start_time = end_time = 0;
  elapsed_time = rtime = itime = atime = ettime = 0;
  bar_val = 0;
  adc_val = 0;
}

void make_bars() {
  for (int n = 1; n <= BAR_STEPS; ++n) {
    char* s = bar[n - 1].bar_string;
    std::memset(s, BAR_BLOCK, n);
    std::memset(s + n, ' ', BAR_STEPS - n);
    s[BAR_STEPS] = '\0';
  }
}

}  // namespace

void compute_statistics() {
  int32_t ticks = end_time - start_time;
  // The tick count starts again from 0 at midnight.
  if (ticks < 0) ticks += static_cast<int32_t>(platform::kTicksPerDay);
  elapsed_time = static_cast<float>(ticks);
  rtime = static_cast<float>(elapsed_time * SECS_PER_TICK);
  itime = rtime / samples;
  atime = itime * 16;
  ettime = ettime + rtime;
}

void show_results() {
  gotoxy(6, 7);
  cputs(bar[bar_val - 1].bar_string);
  gotoxy(8, 6);
  cprintf("Channel for read                       = 000");
  gotoxy(9, 6);
  cprintf("ADC value read                         = %03d", adc_val);
  gotoxy(10, 6);
  cprintf("Test number                            = %06d", static_cast<int>(test_count));
  gotoxy(11, 6);
  cprintf("Number of reads per test               = %06d", static_cast<int>(samples));
  gotoxy(12, 6);
  cprintf("Elapsed time per test                  = %010.5f secs", static_cast<double>(rtime));
  gotoxy(13, 6);
  cprintf("Average time to read single channel    = %010.5f secs", static_cast<double>(itime));
  gotoxy(14, 6);
  // A test within one tick has no measurable read time, hence no frequency.
  if (itime == 0)
    cprintf("Average read frequency                 = ------.-- Hz");
  else
    cprintf("Average read frequency                 = %06.2f Hz", 1.0 / static_cast<double>(itime));
  gotoxy(15, 6);
  cprintf("Estimated time for 16 channels         = %010.5f secs", static_cast<double>(atime));
  gotoxy(17, 6);
  cprintf("Total elapsed time                     = %07.2f secs", static_cast<double>(ettime));
}

int tivantime_main() {
  make_bars();

  clrscr();
  cursor_off();
  puttext(1, 1, 80, 25, LOGONDATA);
  getkey();
  cursor_on();

  rax = 0;
  rbx = 0;
  rcx = 0;
  tivan(rax, rbx, rcx);
  if (regs.x.cx != DRIVER_SIGNATURE) driver_error_box(abort_win, "TIVAN Drivers Not Found");

  puttext(1, 1, 80, 25, TIMSCREEN);
  cursor_off();
  test_count = 0;
  bar_val = 0;
  ettime = 0;
  gotoxy(8, 6);
  cprintf("Wait. . ");

  for (;;) {
    ++test_count;
    ++bar_val;
    samples = TEST_READS;

    // Only the driver calls lie between the two tick readings.
    start_time = static_cast<int32_t>(platform::bios_ticks());
    for (count = 1; count <= samples; ++count) {
      rax = TIVAN_READ;
      rbx = 0;
      tivan(rax, rbx, rcx);
      adc_val = regs.h.cl;
    }
    end_time = static_cast<int32_t>(platform::bios_ticks());

    compute_statistics();
    if (bar_val > BAR_STEPS) bar_val = 1;
    show_results();

    // The key is only detected: it stays pending for whatever reads next.
    if (kbhit()) break;
  }

  cursor_on();
  clrscr();
  return 0;
}

TIVAN_RESET_HOOK(timer_reset)
