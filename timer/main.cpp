/*
 * Checks the command line, then hands tivantime_main to the platform layer to run.
 */
#include <cstdio>

#include "contract/program_args.h"
#include "platform/run.h"
#include "timer/timer.h"

namespace {
const char kUsage[] =
    "usage: tivantime [--help | --version]\n"
    "The TIVAN read-speed timer: reads channel 0 in tests of 5001 reads and shows\n"
    "the time per read, the read frequency and an estimate for 16 channels until a\n"
    "key is pressed. Needs the driver (tivand) loaded and a terminal of at least\n"
    "80x25. See tivantime(1).\n";
}

int main(int argc, char** argv) {
  int status = contract::check_no_arguments(argc, argv, "tivantime", kUsage, stdout, stderr);
  // Zero or more is an exit status to end with; only a negative status lets the timer start.
  if (status >= 0) return status;
  platform::run_program(tivantime_main);
}
