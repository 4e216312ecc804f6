// The machine a program runs on: keyboard, clock, the driver interrupt, the
// display refresh and the process end. The real machine is a Linux terminal;
// tests install a fake one and run the very same program code on it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace platform {

class Machine {
 public:
  virtual ~Machine() = default;

  // Keyboard, in PC codes: one code per call; an extended key is a 0 followed
  // by its scan code.
  virtual bool key_ready() = 0;  // does not consume; a polling point
  virtual int read_key() = 0;    // blocks until a code is there
  // Sleeps until a key is ready or the local clock reaches deadline_us (the
  // span is measured when called, so a clock set back meanwhile does not
  // stretch it); returns whether a key is ready.
  virtual bool wait_key(int64_t deadline_us) = 0;

  // Local wall-clock time in microseconds since 1970-01-01 00:00 local time
  // (the epoch seconds plus the zone offset), so that day boundaries fall on
  // multiples of 86400 s.
  virtual int64_t local_us() = 0;

  // The driver's software interrupt: the eight register words ax, bx, cx,
  // dx, si, di, cflag, flags in, the driver's answer out. Returns false, with
  // the words unchanged, when no driver answered: none is loaded, it did not
  // answer in time, or a key or an ending signal came while waiting.
  virtual bool driver_call(uint16_t regs[8]) = 0;

  virtual void beep() = 0;

  // ---- the file system: the log file ----
  // By default the real file system (platform/files.h); the fake machine
  // keeps its files in memory. A file is named by the handle its open gave.
  // Whether anything stands under the name, and which file it is.
  virtual FileProbe file_probe(const char* name);
  // Creates a new file; EEXIST when something stands under the name by now.
  virtual FileOpen file_create(const char* name);
  // Opens and empties the very file the probe found; links are not followed.
  virtual FileOpen file_reopen(const char* name, const FileProbe& probe);
  // Appends one row whole and synced, or nothing; 0 or the errno.
  virtual int file_append(int handle, const char* data, size_t len);
  // 0 or the errno.
  virtual int file_close(int handle);
  // Keeps a text in an extended attribute of the open file; 0 or the errno.
  virtual int file_set_attribute(int handle, const char* name, const char* value);
  // The loaded driver's channel spans in volts as its status tells them
  // ("LO:HI,..."), into out (cap bytes with its zero); "" when it tells
  // none, does not answer, or they do not fit.
  virtual void driver_spans(char* out, size_t cap);
  // The local zone's offset from UTC at the local time local_us (see
  // local_us), in seconds east of Greenwich: the time stamps files carry.
  virtual int utc_offset(int64_t local_us);

  // Video memory may have changed: show it when the refresh rate allows.
  virtual void present() = 0;

  // A text left for the user on the normal screen once the program has ended.
  virtual void leave_message(const char* text) = 0;

  // Ends the program: the display is restored, open stdio files are flushed
  // and closed, and the process ends with the status.
  [[noreturn]] virtual void exit(int status) = 0;
};

// The installed machine. Installing one also resets video memory and runs
// every registered reset hook, so a program starts from its power-on state.
void install_machine(Machine* m);
Machine& machine();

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
