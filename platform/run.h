// Entry point of a program on the real machine: sets up the terminal, the
// keyboard, the clock, the driver link and the signal handling, runs the
// main routine and ends the process in order with its status.
#pragma once

namespace platform {
[[noreturn]] void run_program(int (*main_routine)());
}

namespace platform {
// The same for a program that runs without a terminal (platform/
// unattended_machine.cpp): the clock, the driver link and the file system,
// with ending signals as the program's Q key.
[[noreturn]] void run_unattended(int (*main_routine)());
}
