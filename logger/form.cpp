// The parameter form: seven fields edited one at a time on the LOGPARM
// screen, each converted and checked when it is left. The log file is
// created as soon as its name is accepted.
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "common/screens/errbox.h"
#include "common/screens/field.h"
#include "common/screens/window.h"
#include "logger/logger.h"
#include "platform/conio.h"
#include "platform/keys.h"
#include "platform/machine.h"

uint8_t action, action_val, parms_flag, err_flag;

namespace {

constexpr int kFieldCol = 28;  // every field starts in screen column 28

void form_reset() {
  action = action_val = parms_flag = err_flag = 0;
}

// One numeric field: where it stands, its texts, its value and its range.
struct NumField {
  int row;
  int width;
  char* text;
  char* default_text;
  int16_t* value;
  int32_t high;  // the range is 0 to high
};

NumField num_field(LogParameters& lp, int no) {
  switch (no) {
    case 2:
      return {11, 5, lp.shours, lp.default_shours, &lp.hours, 32000};
    case 3:
      return {12, 2, lp.smins, lp.default_smins, &lp.mins, 59};
    case 4:
      return {13, 2, lp.ssecs, lp.default_ssecs, &lp.secs, 59};
    case 5:
      return {15, 1, lp.trig_stype, lp.default_trig_stype, &lp.trigger_type, 2};
    case 6:
      return {19, 3, lp.soft_sval, lp.default_soft_sval, &lp.soft_val, 255};
    default:
      return {21, 5, lp.num_samples, lp.default_num_samples, &lp.samples, 32000};
  }
}

template <size_t N>
void copy_text(char (&to)[N], const char* from) {
  std::snprintf(to, N, "%s", from);
}

void copy_text(char* to, size_t size, const char* from) {
  std::snprintf(to, size, "%s", from);
}

int16_t clamp16(int32_t n) {
  if (n > INT16_MAX) return INT16_MAX;
  if (n < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(n);
}

// Edits a field at its 1-based screen row and column.
int16_t edit_field(int row, int col, int width, char* text, char* default_text) {
  return finptstred(row - 1, col - 1, width, text, default_text);
}

// The file-exists warning over the form; true when the user accepts with A.
bool overwrite_accepted(int16_t& w) {
  wcolor(0x4F, 0x4F);
  w = wopen(7, 52, 18, 77, 2);
  wtitle(w, " Warning ", 0);
  wcenter(w, 1, "File Exists");
  wcenter(w, 3, "Any Key to Abort");
  wcenter(w, 5, "A to Accept");
  const int key = getkey();
  wclose(w);
  return key == 'A' || key == 'a';
}

// How the opening of the log file ended.
enum class Opened { kOpen, kKept, kFailed };

// Tests the name, asks before overwriting, then creates the file or empties
// the very file the test found. Links are never followed, so that nobody who
// can write to the folder can point the log at another file: a name that is
// a link cannot be opened. A name that appeared between the test and the
// creation gets the warning after all.
Opened open_log_file(const char* name, int16_t& w) {
  for (;;) {
    const platform::FileProbe found = log_probe(name);
    if (found.exists && !overwrite_accepted(w)) return Opened::kKept;
    // The file of an earlier visit of this field is closed first.
    log_close(data_file);
    data_file = kNoFile;
    int error = 0;
    data_file = found.exists ? log_reopen(name, found) : log_create(name, error);
    if (data_file != kNoFile) {
      log_stamp(data_file, platform::local_us() / 1000000);
      log_spans(data_file);
      return Opened::kOpen;
    }
    if (found.exists || error != EEXIST) return Opened::kFailed;
  }
}

// Field 1: the log file name. The file is created, or emptied after the
// warning, before the form goes on.
void name_field(LogParameters& lp, int16_t& w) {
  do {
    err_flag = 0;
    const int16_t key = edit_field(6, kFieldCol, 32, lp.file_name, lp.default_fname);
    if (key == keys::kEsc) ende();
    // F10 ends the form once the hours field has been left; Up, like every
    // other ending key, goes on to the hours field.
    if (key == keys::kF10) parms_flag = 0;
    const Opened opened = open_log_file(lp.file_name, w);
    if (opened == Opened::kFailed) err_mess("File Error");
    if (opened != Opened::kOpen) {
      copy_text(lp.default_fname, lp.file_name);
      err_flag = 1;
    }
  } while (err_flag);
  copy_text(lp.default_fname, lp.file_name);
}

uint8_t previous_field(const LogParameters& lp, int no) {
  if (no == 7) return lp.trigger_type == 1 ? 6 : 5;
  return static_cast<uint8_t>(no - 1);
}

// Fields 2 to 7: edit until the number is in range and the field's own
// check passes, then hand over to action_val.
void numeric_field(LogParameters& lp, int no) {
  if (no == 6 && lp.trigger_type != 1) {
    action_val = 7;
    action = 7;
    return;
  }
  const NumField f = num_field(lp, no);
  if (no < 7) action_val = static_cast<uint8_t>(no + 1);
  do {
    err_flag = 0;
    const int16_t key = edit_field(f.row, kFieldCol, f.width, f.text, f.default_text);
    if (key == keys::kEsc) ende();
    if (key == keys::kF10) {
      parms_flag = 0;
    } else if (key == keys::kUp) {
      action_val = previous_field(lp, no);
    } else if (no == 7) {
      parms_flag = 0;
    }
    const int32_t n = field_number(f.text);
    *f.value = clamp16(n);
    if (n < 0 || n > f.high) {
      err_mess("Out of Range");
      copy_text(f.default_text, static_cast<size_t>(f.width + 1), f.text);
      err_flag = 1;
    }
    if (no == 4 && lp.hours == 0 && lp.mins == 0 && n == 0) {
      err_mess("Zero Time Interval");
      copy_text(lp.default_ssecs, lp.ssecs);
      err_flag = 1;
    }
    // soft_val follows the trigger type at once: the form may end (F10)
    // before the soft trigger field is entered.
    if (no == 5) lp.soft_val = lp.trigger_type == 1 ? clamp16(field_number(lp.soft_sval)) : 0;
  } while (err_flag);
  copy_text(f.default_text, static_cast<size_t>(f.width + 1), f.text);
  action = action_val;
}

}  // namespace

int32_t field_number(const char* text) {
  constexpr int64_t kCap = 1000000000;  // far beyond every range
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  for (; std::isdigit(*p); ++p) {
    if (n < kCap) n = n * 10 + (*p - '0');
  }
  if (n > kCap) n = kCap;
  return static_cast<int32_t>(negative ? -n : n);
}

void form_stage(LogParameters& lp, int16_t& w) {
  for (;;) {
    while (parms_flag == 1) {
      if (action == 1) {
        name_field(lp, w);
        numeric_field(lp, 2);
      } else {
        numeric_field(lp, action);
      }
    }
    if (lp.hours != 0 || lp.mins != 0 || lp.secs != 0) return;
    // Ended by F10 before the seconds field's check: no run with a zero
    // interval. The seconds field is edited again; the form ends once it
    // is left with a valid, non-zero interval.
    err_mess("Zero Time Interval");
    numeric_field(lp, 4);
  }
}

TIVAN_RESET_HOOK(form_reset)
