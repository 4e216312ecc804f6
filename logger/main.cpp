/*
 * Chooses between the two ways of running the logger. A command line with --run is read into
 * run_command, and unattended_main is started on it; a malformed one ends the program with the
 * reader's status. Without --run, the argument check comes first and the form's endless loop,
 * tivanlog_main, follows.
 */
#include <cstdio>

#include "contract/program_args.h"
#include "logger/logger.h"
#include "logger/unattended.h"
#include "platform/run.h"

namespace {
const char kUsage[] =
    "usage: tivanlog [--help | --version]\n"
    "       tivanlog --run FILE [--interval H:M:S] [--samples N]\n"
    "                [--start now|value:V|external]\n"
    "The TIVAN data logger: fill in the form (log file, interval, start condition,\n"
    "number of samples), press F10, and each sample of the 16 channels is shown and\n"
    "appended to the log file. Esc in the form ends it. Needs the driver (tivand)\n"
    "loaded and a terminal of at least 80x25.\n"
    "With --run it logs without form, screen or terminal: every H:M:S (0:0:1),\n"
    "N samples (0, continuous: the default), starting now, when channel 0 reads V\n"
    "or on the external trigger. An existing log is gone on with, never emptied.\n"
    "It tells on standard error what it does; SIGTERM, SIGINT or SIGHUP end it.\n"
    "See tivanlog(1) and tivan-log(5).\n";
}

int main(int argc, char** argv) {
  // Asked before the argument check, so --help beside --run is refused as an unknown argument with
  // status 2.
  const int run = read_run_command(argc, argv, run_command, stderr);
  if (run == 0) platform::run_unattended(unattended_main);
  if (run > 0) return run;
  int status = contract::check_no_arguments(argc, argv, "tivanlog", kUsage, stdout, stderr);
  if (status >= 0) return status;
  platform::run_program(tivanlog_main);
}
