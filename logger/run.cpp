// One logging run: the run screen with its header, the wait for the start
// condition and the sampling loop with its live row and log file rows.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "common/driver/tivan.h"
#include "common/screens/images.h"
#include "common/screens/window.h"
#include "logger/logger.h"
#include "platform/conio.h"
#include "platform/machine.h"

namespace {

// The reference: the second from which the current interval is counted, in
// local seconds since 1970 so that it carries across midnight.
int64_t old_time;

void run_reset() {
  old_time = 0;
}

constexpr int64_t kSecondUs = 1000000;

// The clock reading of one pass and its second on the unbroken count.
struct PassTime {
  int h, m, s;
  int64_t secs_total;
};

PassTime read_pass_time() {
  const platform::ClockReading c = platform::read_clock();
  return PassTime{c.h, c.m, c.s, c.day * 86400 + c.h * 3600 + c.m * 60 + c.s};
}

// Reads one key, waiting for it, in upper case. An extended key (0 and its
// scan code) reads as 0, so that no scan code passes for P or Q.
uint8_t read_key_val() {
  return static_cast<uint8_t>(std::toupper(getkey() & 0xFF));
}

void write_at(int row, int col, const char* text) {
  gotoxy(row - 1, col - 1);
  cputs(text);
}

void write_header(const LogParameters& lp) {
  gotoxy(3, 17);
  cprintf("%s", lp.file_name);
  gotoxy(4, 17);
  cprintf("%ld", static_cast<long>(lp.total_secs));
  write_at(5, 36, "secs");
  write_at(6, 18, "Internal Clock");
  gotoxy(6, 17);
  if (lp.samples == 0) {
    cputs("C ");
  } else {
    cprintf("%05d", lp.samples);
  }
  switch (lp.trigger_type) {
    case 1:
      write_at(5, 63, "Value");
      gotoxy(5, 62);
      cprintf("%03d", lp.soft_val);
      break;
    case 2:
      write_at(5, 63, "External");
      write_at(6, 63, "N/A");
      break;
    default:
      write_at(5, 63, "Keyboard");
      write_at(6, 63, "N/A");
      break;
  }
}

// Shows the waiting box of the chosen start condition and waits until it is
// met or Q is pressed; Q is left in key_val.
void wait_for_start(const LogParameters& lp, uint8_t& key_val) {
  write_at(8, 36, "Waiting");
  wcolor(0x2F, 0x2F);
  const int16_t tw = wopen(15, 15, 20, 65, 2);
  wmessage(tw, " Press Q to quit ", 0);
  switch (lp.trigger_type) {
    case 1: {
      wcenter(tw, 2, "Waiting for Trigger Value");
      uint8_t adc_val;
      do {
        adc_val = read_adc(0);
        wgotoxy(tw, 0, 0);
        wprintf(tw, "Current Value for Trigger Channel = %03d", adc_val);
        if (kbhit()) key_val = read_key_val();
      } while (adc_val != lp.soft_val && key_val != 'Q');
      break;
    }
    case 2:
      wcenter(tw, 1, "Waiting for External Trigger");
      do {
        if (kbhit()) key_val = read_key_val();
      } while (check_trigger() != 0 && key_val != 'Q');
      break;
    default:
      wcenter(tw, 2, "Press S to begin logging");
      // Nothing but a key can end this wait: block on it.
      if (read_key_val() == 'Q') key_val = 'Q';
      break;
  }
  wclose(tw);
}

}  // namespace

void run_stage(const LogParameters& lp, FILE* file, int16_t& w, bool& file_error) {
  clrscr();
  set_device_address(0);
  cursor_off();
  puttext(1, 1, 80, 25, LOGSCRN);
  color(0x1F);
  w = wopen(10, 2, 18, 78, 0);
  write_header(lp);

  // Wider than the 16 bits of a run of at most 32000 samples, so that a
  // continuous run goes on counting.
  int32_t count = 0;
  uint8_t key_val = 'G';
  wait_for_start(lp, key_val);

  // A zero interval is refused by the form; should one come through, it
  // counts as one second rather than sampling in a burst.
  const int64_t interval = lp.total_secs > 0 ? lp.total_secs : 1;
  // Once a row could not be written the status slot says so for the rest of
  // the run.
  bool row_lost = false;

  PassTime t = read_pass_time();
  old_time = t.secs_total;
  uint8_t log_flag = 1;
  for (;;) {
    // After a wait ended by Q the run makes this one pass only: a key typed
    // after the Q must not take its place.
    if (key_val != 'Q' && kbhit()) {
      key_val = read_key_val();
      if (key_val == 'P') {
        write_at(8, 36, "Paused ");
        // Any key resumes, Q included; it is not stored. The interval starts
        // again from the second in which the key was seen.
        read_key_val();
        old_time = read_pass_time().secs_total;
      }
    }
    write_at(8, 36, row_lost ? "FileErr" : "Logging");

    t = read_pass_time();
    // A clock set back (or the end of summer time) starts the interval again
    // from now instead of waiting for the clock to catch up.
    if (t.secs_total < old_time) old_time = t.secs_total;
    const int64_t elapsed = t.secs_total - old_time;
    if (elapsed >= interval) {
      log_time(file, t.h, t.m, t.s);
      gotoxy(12, 2);
      cprintf("%02d:%02d:%02d", t.h, t.m, t.s);
      int dcol = 10;
      for (int count_1 = 0; count_1 < 16; ++count_1) {
        const uint8_t adc_val = read_adc(static_cast<uint8_t>(count_1));
        log_reading(file, adc_val);
        dcol += 4;
        gotoxy(12, dcol);
        cprintf("%03d", adc_val);
      }
      if (!log_end_row(file)) {
        row_lost = true;
        file_error = true;
        write_at(8, 36, "FileErr");
      }
      ++count;
      if (lp.samples == 0) {
        gotoxy(6, 17);
        cprintf("C %05ld", static_cast<long>(count));
      } else {
        const int32_t count_dwn = lp.samples - count;
        gotoxy(6, 17);
        cprintf("%05d", count_dwn);
        log_flag = count < lp.samples ? 1 : 0;
      }
      // The next interval counts from the second in which this sample fell
      // due; a late pass keeps the samples on their grid and takes only one.
      old_time += elapsed / interval * interval;
    }
    if (log_flag != 1 || key_val == 'Q') break;
    // Nothing but a key or the next second can change anything: sleep until
    // whichever comes first. A pass that overran its second makes the next
    // one at once; a clock set back during the pass must not make the sleep
    // last until the old time comes round again.
    const int64_t now_secs = platform::local_us() / kSecondUs;
    platform::wait_key_until((std::min(t.secs_total, now_secs) + 1) * kSecondUs);
  }
}

TIVAN_RESET_HOOK(run_reset)
