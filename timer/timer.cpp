// tivantime: times tests of 5001 reads of channel 0 with the BIOS tick count
// and shows the statistics of every test, with a bar that moves one step per
// test, until a key is pressed.
#include "timer/timer.h"

#include <cstdio>
#include <cstring>

#include "common/driver/tivan.h"
#include "common/screens/errbox.h"
#include "common/screens/images.h"
#include "common/screens/window.h"
#include "platform/conio.h"

int16_t abort_win;

// Bar image n - 1 is n dark shade blocks followed by blanks, 64 cells in all,
// so each image covers what is left of a longer one.
constexpr int kBarSteps = 64;
struct BarImage {
  char bar_string[kBarSteps + 1];
};
BarImage bar[kBarSteps];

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
bool test_failed;
bool read_failed;

namespace {

// The frequency text last shown and its width: before the first figure, the
// width of the narrowest one.
constexpr int kFreqMinWidth = 6;  // "%06.2f"
char freq_text[24];
int freq_width;

constexpr char kBarBlock = '\xB2';  // code page 437 dark shade
// A tick is counted as exactly 1/18 second.
constexpr double kSecsPerTick = 1.0 / 18;
// How long the next test waits after one whose calls failed.
constexpr int64_t kFailedRestUs = 50000;

void timer_reset() {
  abort_win = 0;
  std::memset(bar, 0, sizeof bar);
  test_count = samples = count = 0;
  start_time = end_time = 0;
  elapsed_time = rtime = itime = atime = ettime = 0;
  bar_val = 0;
  adc_val = 0;
  test_failed = read_failed = false;
  std::memset(freq_text, 0, sizeof freq_text);
  freq_width = kFreqMinWidth;
}

void make_bars() {
  for (int n = 1; n <= kBarSteps; ++n) {
    char* s = bar[n - 1].bar_string;
    std::memset(s, kBarBlock, n);
    std::memset(s + n, ' ', kBarSteps - n);
    s[kBarSteps] = '\0';
  }
}

}  // namespace

void compute_statistics() {
  // Calls that failed measure no reads: the test counts as taking no time.
  int32_t ticks = test_failed ? 0 : end_time - start_time;
  // The tick count starts again from 0 at midnight.
  if (ticks < 0) ticks += static_cast<int32_t>(platform::kTicksPerDay);
  elapsed_time = static_cast<float>(ticks);
  rtime = static_cast<float>(elapsed_time * kSecsPerTick);
  itime = rtime / samples;
  atime = itime * 16;
  ettime = ettime + rtime;
}

void show_results() {
  if (bar_val > 0) platform::put_at(7, 8, bar[bar_val - 1].bar_string);
  platform::put_at(9, 7, "Channel for read                       = 000");
  // A read that failed brought no reading: its registers are as sent.
  if (read_failed)
    platform::put_at(10, 7, "ADC value read                         = ---");
  else
    platform::print_at(10, 7, "ADC value read                         = %03d", adc_val);
  platform::print_at(11, 7, "Test number                            = %06d",
                     static_cast<int>(test_count));
  platform::print_at(12, 7, "Number of reads per test               = %06d",
                     static_cast<int>(samples));
  platform::print_at(13, 7, "Elapsed time per test                  = %010.5f secs",
                     static_cast<double>(rtime));
  platform::print_at(14, 7, "Average time to read single channel    = %010.5f secs",
                     static_cast<double>(itime));
  // A test within one tick, or one whose calls failed, has no read time to
  // speak of, hence no frequency. Its dashes take the width of the figure
  // shown last, so the line reads on from the next figure as it would
  // without them.
  if (itime == 0) {
    std::memset(freq_text, '-', freq_width);
    freq_text[freq_width - 3] = '.';
    freq_text[freq_width] = '\0';
  } else {
    const int n =
        std::snprintf(freq_text, sizeof freq_text, "%06.2f", 1.0 / static_cast<double>(itime));
    freq_width =
        n < static_cast<int>(sizeof freq_text) ? n : static_cast<int>(sizeof freq_text) - 1;
  }
  platform::print_at(15, 7, "Average read frequency                 = %s Hz", freq_text);
  platform::print_at(16, 7, "Estimated time for 16 channels         = %010.5f secs",
                     static_cast<double>(atime));
  platform::print_at(18, 7, "Total elapsed time                     = %07.2f secs",
                     static_cast<double>(ettime));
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
  if (regs.x.cx != kDriverSignature) driver_error_box(abort_win, "TIVAN Drivers Not Found");

  puttext(1, 1, 80, 25, TIMSCREEN);
  cursor_off();
  test_count = 0;
  bar_val = 0;
  ettime = 0;
  platform::put_at(9, 7, "Wait. . ");

  for (;;) {
    ++test_count;
    ++bar_val;
    samples = kTestReads;

    // Only the driver calls lie between the two tick readings.
    test_failed = false;
    start_time = static_cast<int32_t>(platform::bios_ticks());
    for (count = 1; count <= samples; ++count) {
      rax = kTivanRead;
      rbx = 0;
      tivan(rax, rbx, rcx);
      adc_val = regs.h.cl;
      test_failed = test_failed || driver_failed;
    }
    end_time = static_cast<int32_t>(platform::bios_ticks());
    read_failed = driver_failed;
    // A test whose calls did not all answer measured nothing: it is not
    // counted, and the bar stands.
    if (test_failed) {
      --test_count;
      --bar_val;
    }

    compute_statistics();
    if (bar_val > kBarSteps) bar_val = 1;
    show_results();

    // The key is only detected: it stays pending for whatever reads next.
    // While calls fail (at once, during the hold-off) the next test waits a
    // moment, or until a key, rather than spin.
    if (test_failed) platform::wait_key_until(platform::local_us() + kFailedRestUs);
    if (kbhit()) break;
  }

  cursor_on();
  clrscr();
  return 0;
}

TIVAN_RESET_HOOK(timer_reset)
