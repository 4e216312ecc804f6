/*
 * Settles the command line first, and hands control to tivanlog_main through the platform only
 * when that check leaves nothing to report.
 */
#include <cstdio>

#include "contract/program_args.h"
#include "logger/logger.h"
#include "platform/run.h"

namespace {
const char kUsage[] =
    "usage: tivanlog [--help | --version]\n"
    "The TIVAN data logger: fill in the form (log file, interval, start condition,\n"
    "number of samples), press F10, and each sample of the 16 channels is shown and\n"
    "appended to the log file. Esc in the form ends it. Needs the driver (tivand)\n"
    "loaded and a terminal of at least 80x25. See tivanlog(1) and tivan-log(5).\n";
}

int main(int argc, char** argv) {
  int status = contract::check_no_arguments(argc, argv, "tivanlog", kUsage, stdout, stderr);
  // Zero or more is the exit code; a negative status means carry on.
  if (status >= 0) return status;
  platform::run_program(tivanlog_main);
}
