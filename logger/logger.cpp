// tivanlog's main routine: the logo, the driver check and the endless loop
// of parameter form and logging run. The program ends only through ende.
#include "logger/logger.h"

#include <cstdio>

#include "common/driver/tivan.h"
#include "common/screens/errbox.h"
#include "common/screens/field.h"
#include "common/screens/images.h"
#include "common/screens/window.h"
#include "platform/keys.h"
#include "platform/machine.h"

LogParameters log_parms;
LogFile data_file = kNoFile;

namespace {

int16_t w = -1;          // the window a run leaves open; the warning box in the form
int16_t abort_win = -1;  // the driver error box
bool file_error;         // a row of the last run could not be stored
bool driver_error;       // a driver call of the last run failed

void set_default_texts(LogParameters& lp) {
  std::snprintf(lp.default_fname, sizeof lp.default_fname, "%s", "noname.dta");
  std::snprintf(lp.default_shours, sizeof lp.default_shours, "%s", "00000");
  std::snprintf(lp.default_smins, sizeof lp.default_smins, "%s", "00");
  std::snprintf(lp.default_ssecs, sizeof lp.default_ssecs, "%s", "01");
  std::snprintf(lp.default_trig_stype, sizeof lp.default_trig_stype, "%s", "0");
  std::snprintf(lp.default_soft_sval, sizeof lp.default_soft_sval, "%s", "128");
  std::snprintf(lp.default_num_samples, sizeof lp.default_num_samples, "%s", "500");
}

// Before a field is first edited, its text is its default text and its
// value the number that text reads.
void set_start_values(LogParameters& lp) {
  std::snprintf(lp.file_name, sizeof lp.file_name, "%s", lp.default_fname);
  std::snprintf(lp.shours, sizeof lp.shours, "%s", lp.default_shours);
  std::snprintf(lp.smins, sizeof lp.smins, "%s", lp.default_smins);
  std::snprintf(lp.ssecs, sizeof lp.ssecs, "%s", lp.default_ssecs);
  std::snprintf(lp.trig_stype, sizeof lp.trig_stype, "%s", lp.default_trig_stype);
  std::snprintf(lp.soft_sval, sizeof lp.soft_sval, "%s", lp.default_soft_sval);
  std::snprintf(lp.num_samples, sizeof lp.num_samples, "%s", lp.default_num_samples);
  lp.hours = static_cast<int16_t>(field_number(lp.shours));
  lp.mins = static_cast<int16_t>(field_number(lp.smins));
  lp.secs = static_cast<int16_t>(field_number(lp.ssecs));
  lp.trigger_type = static_cast<int16_t>(field_number(lp.trig_stype));
  lp.soft_val = lp.trigger_type == 1 ? static_cast<int16_t>(field_number(lp.soft_sval)) : 0;
  lp.samples = static_cast<int16_t>(field_number(lp.num_samples));
  lp.total_secs = 0;
}

}  // namespace

void logger_reset() {
  log_close(data_file);
  data_file = kNoFile;
  log_parms = LogParameters{};
  log_runs = RunList{};
  w = -1;
  abort_win = -1;
  file_error = false;
  driver_error = false;
}

int tivanlog_main() {
  LogParameters& lp = log_parms;
  set_default_texts(lp);
  set_start_values(lp);

  clrscr();
  cursor_off();
  puttext(1, 1, 80, 25, LOGON);
  getkey();
  cursor_on();
  if (drivers_loaded() == 0) driver_error_box(abort_win, "TIVAN Driver Not Found");

  for (;;) {
    cursor_on();
    wclose(w);
    w = -1;
    puttext(1, 1, 80, 25, LOGPARM);
    fbreakon(keys::kEsc);
    fbreakon(keys::kF10);
    fbreakon(keys::kUp);
    fbreakon(keys::kReturn);
    fcolor(0x70);
    if (file_error) {
      err_mess("File Error");
      file_error = false;
    }
    if (driver_error) {
      err_mess("Driver Error");
      driver_error = false;
    }
    parms_flag = 1;
    action = 1;
    form_stage(lp, w);
    lp.total_secs = static_cast<int32_t>(lp.hours) * 3600 + static_cast<int32_t>(lp.mins) * 60 +
                    static_cast<int32_t>(lp.secs);
    run_stage(lp, w, file_error, driver_error);
    if (!log_close(data_file)) file_error = true;
    data_file = kNoFile;
  }
}

TIVAN_RESET_HOOK(logger_reset)
