// tivanlog: the data logger's parameter set, its two stages and the log file.
#pragma once
#include <cstdint>
#include <cstdio>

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

// The logger's state, kept for the life of the process: the parameters that
// every showing of the form offers again and the open log file.
extern LogParameters log_parms;
extern FILE* data_file;
// The run stage the main loop enters (run_stage); a test may put its own in
// its place.
extern void (*run_stage_entry)(const LogParameters& lp, FILE* data_file, int16_t& w,
                               bool& file_error);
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
void form_stage(LogParameters& lp, FILE*& data_file, int16_t& w);

// One logging run: run screen, start condition, sampling loop. Returns when
// logging has stopped, with window `w` open and data_file still open.
// Sets file_error when a row could not be written.
void run_stage(const LogParameters& lp, FILE* data_file, int16_t& w, bool& file_error);

// ---- log file rows ----
// A row is written in pieces: the time, then each channel's reading right
// after that channel is read, then the line end, which hands the whole row to
// the system and syncs it to the disk. Returns false when the row could not
// be stored whole; no part of it is then left in the file.
void log_time(FILE* data_file, int h, int m, int s);
void log_reading(FILE* data_file, uint8_t reading);
bool log_end_row(FILE* data_file);
// Opens (creating or emptying) the log file for rows; nullptr on failure.
FILE* log_open(const char* file_name);
