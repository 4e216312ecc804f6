// The machine a program runs on: keyboard, clock, the driver interrupt, the
// log file's file system and the display with the process end, each behind
// a port of its own (platform/ports.h). The real machine is a Linux
// terminal; tests install a fake one and run the very same program code on
// it.
#pragma once
#include "platform/ports.h"

namespace platform {

// The ports of a machine. A machine without some port (a benchmark's, with
// only the driver) leaves it null; using it then ends the process.
struct Machine {
  KeyPort* keys = nullptr;
  ClockPort* clock = nullptr;
  DriverPort* driver = nullptr;
  FilePort* files = nullptr;
  DisplayPort* display = nullptr;
};

// The installed machine. Installing one also resets video memory and runs
// every registered reset hook, so a program starts from its power-on state.
void install_machine(const Machine& m);
KeyPort& key_port();
ClockPort& clock_port();
DriverPort& driver_port();
FilePort& file_port();
DisplayPort& display_port();

// Modules with state of their own (the window layer, for one) register a hook
// that puts that state back to its power-on value.
using ResetHook = void (*)();
void register_reset_hook(ResetHook hook);

}  // namespace platform

// Registers `hook` at program start (a file-scope statement).
#define TIVAN_RESET_HOOK(hook)                                                                  \
  namespace {                                                                                   \
  [[maybe_unused]] const bool hook##_registered = (platform::register_reset_hook(&hook), true); \
  }
