// tivanlog: the data logger's parameter set, its two stages and the log file.
#pragma once
#include <cstdint>

#include "contract/log_row.h"
#include "platform/files.h"

struct LogParameters {
  char file_name[33];
  char default_fname[33];
  char shours[6];
  char default_shours[6];
  int16_t hours;
  char smins[3];
  char default_smins[3];
  int16_t mins;
  char ssecs[3];
  char default_ssecs[3];
  int16_t secs;
  char trig_stype[2];
  char default_trig_stype[2];
  int16_t trigger_type;
  char soft_sval[4];
  char default_soft_sval[4];
  int16_t soft_val;
  char num_samples[6];
  char default_num_samples[6];
  int16_t samples;
  int32_t total_secs;
};

// The main routine of tivanlog; never returns (the program ends in ende).
int tivanlog_main();

// A start condition the form does not offer: logging starts at once (the
// unattended run's "now").
constexpr int16_t kStartNow = 3;

// What a run tells as it goes, for the unattended run to report; the form's
// runs leave run_report null. `rows` is the number of the event's kind:
// the rows written for kEnded, none for the others.
enum class RunEvent {
  kStarted,
  kDriverLost,
  kDriverBack,
  kRowLost,
  kRowsStored,
  kRunListFull,
  kEnded
};
extern void (*run_report)(RunEvent event, long rows);

// The open log file: the machine's handle for it, kNoFile when none.
using LogFile = int;
constexpr LogFile kNoFile = -1;

// The logger's state, kept for the life of the process: the parameters that
// every showing of the form offers again and the open log file, created by
// the form, written by the run and closed when the run is over.
extern LogParameters log_parms;
extern LogFile data_file;
// Closes the log file and puts the logger's state back to its start values.
void logger_reset();

// The form's navigation state: the field to edit next, the field the current
// one hands over to, whether the form goes on, whether the current field
// failed its check.
extern uint8_t action, action_val, parms_flag, err_flag;

// Reads a field's text as a number: leading white space, one optional sign,
// then decimal digits up to the first other character; no digits read 0.
// Saturates far outside every field's range instead of overflowing.
int32_t field_number(const char* text);

// The parameter form. Entered with the form screen shown, the field colour
// and ending keys set; returns with every field valid and data_file open and
// empty, or ends the program on Esc. `w` holds the warning box while it is up.
void form_stage(LogParameters& lp, int16_t& w);

// One logging run on data_file: run screen, start condition, sampling loop.
// Returns when logging has stopped, with window `w` open and data_file still
// open. Sets file_error when a row could not be stored, driver_error when a
// driver call failed.
void run_stage(const LogParameters& lp, int16_t& w, bool& file_error, bool& driver_error);

// ---- the log file ----
// One row, built as each channel is read and stored whole: "HH MM SS", then
// "  nnn" for each reading, then CR LF (contract/log_row.h).
struct LogRow {
  char text[contract::kRowBytes + 1];
  int len;
};
void log_time(LogRow& row, int h, int m, int s);
void log_reading(LogRow& row, uint8_t reading);
// Ends the row and hands it to the machine's writer, which appends it whole
// and synced to the disk while sampling goes on. Returns false when this row
// or an earlier one could not be stored (a row's failure is known at the
// latest when the next row is handed over); no part of such a row is left
// in the file.
bool log_end_row(LogFile file, LogRow& row);

// Opening: the existence test, then a new file (or kNoFile and the errno in
// `error`; EEXIST when a file appeared under the name since the test), or
// the very file the test found, emptied.
platform::FileProbe log_probe(const char* file_name);
LogFile log_create(const char* file_name, int& error);
LogFile log_reopen(const char* file_name, const platform::FileProbe& found);
// Closes the file without waiting for a disk that stalls; false when a row
// could not be stored since the last one was handed over.
bool log_close(LogFile file);
// Stores the run's start in the file's attribute user.tivan.start as local
// date, time and UTC offset, "YYYY-MM-DDTHH:MM:SS+HH:MM"; local_secs counts
// local seconds since 1970-01-01 00:00. Nothing is stored where the file
// system keeps no such attributes.
void log_stamp(LogFile file, int64_t local_secs);
// A log that the unattended run goes on with: the run list it holds and
// the row the new run begins at. With `keep` set, log_stamp stores the new
// run's start in the list user.tivan.runs (contract/run_list.h), and in
// user.tivan.start only when the file holds no earlier rows.
struct RunList {
  bool keep;
  uint64_t first_row;
  char start[64];   // user.tivan.start as found
  char runs[4096];  // user.tivan.runs as found
};
extern RunList log_runs;

// Stores the driver's channel spans in volts, as its status tells them, in
// the attribute user.tivan.range ("LO:HI" per channel), empty when it tells
// none.
void log_spans(LogFile file);
