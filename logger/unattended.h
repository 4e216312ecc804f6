// tivanlog --run: the logging run without form or screen, its parameters
// from the command line, for a service or a script. The run itself is the
// form's run (run_stage), on a log that it goes on with rather than empties.
#pragma once
#include <climits>
#include <cstdint>
#include <cstdio>

struct RunCommand {
  char path[PATH_MAX];
  int16_t hours, mins, secs;
  int16_t samples;       // 0: continuous
  int16_t trigger_type;  // kStartNow, 1 (channel 0 reads soft_val), 2 (external)
  int16_t soft_val;
};
extern RunCommand run_command;

// Reads "--run FILE [--interval H:M:S] [--samples N] [--start
// now|value:V|external]" (the options in any order, each once, the values
// within the form's limits) into cmd. -1 when the line has no --run; 0 when
// it was read; 2 after one line on err saying what is wrong.
int read_run_command(int argc, const char* const* argv, RunCommand& cmd, std::FILE* err);

// Where the run's lines go (standard error).
extern std::FILE* run_lines;

// The main routine of the unattended run of run_command: 0 at the end of a
// counted run or on an ending signal, 1 when the log cannot be opened.
int unattended_main();
