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

void (*run_report)(RunEvent event, long rows) = nullptr;

namespace {

// The reference: the second from which the current interval is counted, in
// local seconds since 1970 so that it carries across midnight.
int64_t old_time;
// Whether the last row handed over failed, and the rows that failed this run.
bool rows_failing;
long rows_failed;

void run_reset() {
  old_time = 0;
  rows_failing = false;
  rows_failed = 0;
  run_report = nullptr;
}

void report(RunEvent event, long rows = 0) {
  if (run_report != nullptr) run_report(event, rows);
}

// The driver state of the run: reported when it changes.
void set_drv_down(bool& drv_down, bool down) {
  if (down != drv_down) report(down ? RunEvent::kDriverLost : RunEvent::kDriverBack);
  drv_down = down;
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

// The status word, row 8, columns 36-42.
void show_status(const char* word) {
  platform::put_at(8, 36, word);
}

void write_header(const LogParameters& lp) {
  platform::print_at(4, 18, "%s", lp.file_name);
  platform::print_at(5, 18, "%ld", static_cast<long>(lp.total_secs));
  platform::put_at(5, 36, "secs");
  platform::put_at(6, 18, "Internal Clock");
  if (lp.samples == 0) {
    platform::put_at(7, 18, "C ");
  } else {
    platform::print_at(7, 18, "%05d", lp.samples);
  }
  switch (lp.trigger_type) {
    case 1:
      platform::put_at(5, 63, "Value");
      platform::print_at(6, 63, "%03d", lp.soft_val);
      break;
    case 2:
      platform::put_at(5, 63, "External");
      platform::put_at(6, 63, "N/A");
      break;
    default:
      platform::put_at(5, 63, "Keyboard");
      platform::put_at(6, 63, "N/A");
      break;
  }
}

// Whether the driver answered the last call of a start wait. While calls
// fail the status slot shows "DrvErr " (drv_down), and "Waiting" again once
// one is answered.
bool driver_answered(bool& drv_down, bool& driver_error) {
  const bool answered = !driver_failed;
  if (answered == drv_down) show_status(answered ? "Waiting" : "DrvErr ");
  set_drv_down(drv_down, !answered);
  if (!answered) driver_error = true;
  return answered;
}

// The status word while logging: a lost row wins over a failing driver.
const char* run_status(bool row_lost, bool drv_down) {
  return row_lost ? "FileErr" : drv_down ? "DrvErr " : "Logging";
}

// After a failed call a trigger wait rests this long before it asks again,
// so that a missing driver does not keep the program busy; a key ends the
// rest at once.
constexpr int64_t kRetryUs = 50000;

// Between two answers that did not start logging a trigger wait rests this
// long, or until a key or a signal comes: the driver keeps an on-edge of its
// trigger input until the next query, so resting misses no pulse, and
// channel 0 changes no faster than a conversion.
constexpr int64_t kTriggerRestUs = 1000;
// Where the driver wakes the wait at each edge (or new reading of channel
// 0), the wait sleeps until then; this long at most, to look again.
constexpr int64_t kWokenRestUs = 1000000;

void rest(int64_t us) {
  platform::wait_key_until(platform::local_us() + us);
}

// Shows the waiting box of the chosen start condition and waits until it is
// met or Q is pressed; Q is left in key_val. A failed driver call is never a
// reading: it neither starts logging nor shows on the line.
void wait_for_start(const LogParameters& lp, uint8_t& key_val, bool& drv_down, bool& driver_error) {
  show_status(drv_down ? "DrvErr " : "Waiting");
  wcolor(0x2F, 0x2F);
  const int16_t tw = wopen(15, 15, 20, 65, 2);
  wmessage(tw, " Press Q to quit ", 0);
  switch (lp.trigger_type) {
    case kStartNow:
      break;
    case 1: {
      wcenter(tw, 2, "Waiting for Trigger Value");
      platform::begin_trigger_wait(platform::WakeOn::kReadings);
      for (;;) {
        const uint8_t adc_val = read_adc(0);
        const bool answered = driver_answered(drv_down, driver_error);
        if (answered) {
          wgotoxy(tw, 0, 0);
          wprintf(tw, "Current Value for Trigger Channel = %03d", adc_val);
        }
        if (kbhit()) key_val = read_key_val();
        if ((answered && adc_val == lp.soft_val) || key_val == 'Q') break;
        rest(!answered ? kRetryUs : platform::trigger_wake() ? kWokenRestUs : kTriggerRestUs);
      }
      platform::end_trigger_wait();
      break;
    }
    case 2:
      wcenter(tw, 1, "Waiting for External Trigger");
      // Edges from before the wait (in the form, in the last run) do not
      // start it.
      platform::begin_trigger_wait();
      for (;;) {
        if (kbhit()) key_val = read_key_val();
        const uint8_t trigger = check_trigger();
        const bool answered = driver_answered(drv_down, driver_error);
        if ((answered && trigger == 0) || key_val == 'Q') break;
        rest(!answered ? kRetryUs : platform::trigger_wake() ? kWokenRestUs : kTriggerRestUs);
      }
      platform::end_trigger_wait();
      break;
    default:
      wcenter(tw, 2, "Press S to begin logging");
      // Nothing but a key can end this wait: block on it.
      if (read_key_val() == 'Q') key_val = 'Q';
      break;
  }
  wclose(tw);
}

// The live row, row 13: the time at columns 3-10, channel k's reading at
// columns 15 + 4k to 17 + 4k, under its number in the column header.
void show_live_row(const PassTime& t, const uint8_t (&readings)[16]) {
  platform::print_at(13, 3, "%02d:%02d:%02d", t.h, t.m, t.s);
  for (int k = 0; k < 16; ++k) platform::print_at(13, 15 + 4 * k, "%03d", readings[k]);
}

// The run screen: its image, the header window and the header's fields.
void show_run_screen(const LogParameters& lp, int16_t& w) {
  clrscr();
  set_device_address(0);
  cursor_off();
  puttext(1, 1, 80, 25, LOGSCRN);
  color(0x1F);
  w = wopen(10, 2, 18, 78, 0);
  write_header(lp);
}

// P pauses the run until any key, Q included, which is not stored; the
// interval then starts again from the second in which the key was seen. Any
// other key is kept in key_val (Q ends the run).
void take_run_key(uint8_t& key_val) {
  key_val = read_key_val();
  if (key_val != 'P') return;
  show_status("Paused ");
  read_key_val();
  old_time = read_pass_time().secs_total;
}

// Reads the 16 channels into the row and readings. A failed call has no
// reading: the sample is given up at its first failed call, so that a
// driver that does not answer holds up a sample for one call only. Returns
// whether all 16 were read.
bool read_sample(const PassTime& t, LogRow& row, uint8_t (&readings)[16]) {
  log_time(row, t.h, t.m, t.s);
  for (int count_1 = 0; count_1 < 16; ++count_1) {
    const uint8_t adc_val = read_adc(static_cast<uint8_t>(count_1));
    if (driver_failed) return false;
    log_reading(row, adc_val);
    readings[count_1] = adc_val;
  }
  return true;
}

// Shows and stores one whole sample and counts it; log_flag goes to 0 once
// the run's number of samples is reached.
void store_sample(const LogParameters& lp, const PassTime& t, LogRow& row,
                  const uint8_t (&readings)[16], int32_t& count, uint8_t& log_flag, bool& row_lost,
                  bool& file_error) {
  show_live_row(t, readings);
  // The run's start in the file is the time of its first sample, set before
  // that row goes in, so that a run killed at any moment after its first row
  // is dated by it.
  if (count == 0) log_stamp(data_file, t.secs_total);
  if (!log_end_row(data_file, row)) {
    row_lost = file_error = true;
    ++rows_failed;
    if (!rows_failing) report(RunEvent::kRowLost);
    rows_failing = true;
  } else if (rows_failing) {
    report(RunEvent::kRowsStored);
    rows_failing = false;
  }
  ++count;
  if (lp.samples == 0) {
    platform::print_at(7, 18, "C %05ld", static_cast<long>(count));
  } else {
    const int32_t count_dwn = lp.samples - count;
    platform::print_at(7, 18, "%05d", count_dwn);
    log_flag = count < lp.samples ? 1 : 0;
  }
}

// Nothing but a key or the next second can change anything: sleeps until
// whichever comes first. A pass that overran its second makes the next one
// at once; a clock set back during the pass must not make the sleep last
// until the old time comes round again.
void wait_next_pass(const PassTime& t) {
  const int64_t now_secs = platform::local_us() / kSecondUs;
  platform::wait_key_until((std::min(t.secs_total, now_secs) + 1) * kSecondUs);
}

}  // namespace

void run_stage(const LogParameters& lp, int16_t& w, bool& file_error, bool& driver_error) {
  show_run_screen(lp, w);
  // Shown in the status slot from the first status write on.
  bool drv_down = driver_failed;
  if (drv_down) driver_error = true;

  // Wider than the 16 bits of a run of at most 32000 samples, so that a
  // continuous run goes on counting.
  int32_t count = 0;
  uint8_t key_val = 'G';
  rows_failing = false;
  rows_failed = 0;
  wait_for_start(lp, key_val, drv_down, driver_error);
  if (key_val != 'Q') report(RunEvent::kStarted);

  // A zero interval is refused by the form; should one come through, it
  // counts as one second rather than sampling in a burst.
  const int64_t interval = lp.total_secs > 0 ? lp.total_secs : 1;
  // Once a row could not be stored the status slot says so for the rest of
  // the run.
  bool row_lost = false;

  PassTime t = read_pass_time();
  old_time = t.secs_total;
  uint8_t log_flag = 1;
  for (;;) {
    // After a wait ended by Q the run makes this one pass only: a key typed
    // after the Q must not take its place.
    if (key_val != 'Q' && kbhit()) take_run_key(key_val);
    show_status(run_status(row_lost, drv_down));

    t = read_pass_time();
    // A clock set back (or the end of summer time) starts the interval again
    // from now instead of waiting for the clock to catch up.
    if (t.secs_total < old_time) old_time = t.secs_total;
    const int64_t elapsed = t.secs_total - old_time;
    if (elapsed >= interval) {
      LogRow row;
      uint8_t readings[16];
      set_drv_down(drv_down, !read_sample(t, row, readings));
      if (drv_down) {
        // No row and no count: the live row keeps the last real sample.
        driver_error = true;
      } else {
        store_sample(lp, t, row, readings, count, log_flag, row_lost, file_error);
      }
      show_status(run_status(row_lost, drv_down));
      // The next interval counts from the second in which this sample fell
      // due; a late pass keeps the samples on their grid and takes only one.
      old_time += elapsed / interval * interval;
    }
    if (log_flag != 1 || key_val == 'Q') break;
    wait_next_pass(t);
  }
  // A row whose failure the close tells is counted by the caller.
  report(RunEvent::kEnded, static_cast<long>(count) - rows_failed);
}

TIVAN_RESET_HOOK(run_reset)
