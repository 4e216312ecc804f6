/*
 * Settles the command line before the demo starts, so that help, version or a refused argument
 * ends the process with its status.
 */
#include <cstdio>

#include "contract/program_args.h"
#include "demo/demo.h"
#include "platform/run.h"

namespace {
const char kUsage[] =
    "usage: tivandemo [--help | --version]\n"
    "The TIVAN demo: shows the reading of channel 0 and the state of the trigger\n"
    "input until a key is pressed. Needs the driver (tivand) loaded and a terminal\n"
    "of at least 80x25. See tivandemo(1).\n";
}

int main(int argc, char** argv) {
  int status = contract::check_no_arguments(argc, argv, "tivandemo", kUsage, stdout, stderr);
  // Only -1, no arguments, goes on.
  if (status >= 0) return status;
  platform::run_program(tivandemo_main);
}
