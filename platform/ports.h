// The machine's ports: each a narrow interface with a real implementation
// (the terminal, the system clock, the driver socket, the file system) and
// the fake one the tests run programs on (tests/support/fake_machine.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "platform/row_writer.h"

namespace platform {

// The keyboard, in PC codes: one code per call; an extended key is a 0
// followed by its scan code.
class KeyPort {
 public:
  virtual ~KeyPort() = default;
  virtual bool key_ready() = 0;  // does not consume; a polling point
  virtual int read_key() = 0;    // blocks until a code is there
  // Sleeps until a key is ready or the local clock reaches deadline_us (the
  // span is measured when called, so a clock set back meanwhile does not
  // stretch it); returns whether a key is ready.
  virtual bool wait_key(int64_t deadline_us) = 0;
};

// The local wall clock.
class ClockPort {
 public:
  virtual ~ClockPort() = default;
  // Local time in microseconds since 1970-01-01 00:00 local time (the epoch
  // seconds plus the zone offset), so that day boundaries fall on multiples
  // of 86400 s.
  virtual int64_t local_us() = 0;
  // The local zone's offset from UTC at the local time local_us, in seconds
  // east of Greenwich: the time stamps files carry.
  virtual int utc_offset(int64_t local_us) = 0;
};

// What a wait is woken by: the trigger input's on-edges, or besides them
// each new reading of channel 0 and each change of the input either way.
enum class WakeOn { kEdges, kReadings };

// The driver's software interrupt.
class DriverPort {
 public:
  virtual ~DriverPort() = default;
  // The eight register words ax, bx, cx, dx, si, di, cflag, flags in, the
  // driver's answer out. Returns false, with the words unchanged, when no
  // driver answered: none is loaded, it did not answer in time (and for a
  // second after that, at once), or a key or an ending signal came once the
  // call had waited 250 ms (platform/driver_link.h).
  virtual bool driver_call(uint16_t regs[8]) = 0;
  // A wait for the trigger input begins: only its edges from now on count
  // (the call link connects anew, so the driver keeps none from before for
  // it), and KeyPort::wait_key also ends, returning false, when the driver
  // tells of an edge. end_trigger_wait ends that. A wait on WakeOn::kReadings
  // (channel 0 compared or shown, the input shown) keeps the link and is
  // also ended by each new reading of channel 0 and each change of the input.
  virtual void begin_trigger_wait(WakeOn on) { (void)on; }
  virtual void end_trigger_wait() {}
  // Whether the driver tells this trigger wait of its edges now (its
  // wake-up is asked for again, at most once a second, where it was lost);
  // without one the wait must ask it again and again.
  virtual bool trigger_wake() { return false; }
  // The loaded driver's channel spans in volts as its status tells them
  // ("LO:HI,..."), into out (cap bytes with its zero); "" when it tells
  // none, does not answer, or they do not fit. A benchmark's machine, with
  // calls only, tells none.
  virtual void driver_spans(char* out, size_t cap) {
    if (cap > 0) out[0] = '\0';
  }
};

// The file system, for the log file, with a writer that stores the rows in
// the background (platform/row_writer.h), so that no call here waits for
// the disk. A file is named by the handle its open gave.
class FilePort {
 public:
  virtual ~FilePort() = default;
  // Whether anything stands under the name, and which file it is.
  virtual FileProbe file_probe(const char* name) = 0;
  // Creates a new file; EEXIST when something stands under the name by now.
  virtual FileOpen file_create(const char* name) = 0;
  // Opens the very regular file the probe found, which the writer empties
  // before anything else it is given; links are not followed.
  virtual FileOpen file_reopen(const char* name, const FileProbe& probe) = 0;
  // Opens the log to go on with it, before the writer is given anything
  // for it (files::resume).
  virtual LogResume file_resume(const char* name, const FileProbe& probe) = 0;
  // Hands one row to the writer, which appends it whole and synced, or
  // nothing. Returns 0, the errno of an earlier row that could not be stored
  // (each reported once), or kQueueFull when this row found the queue full.
  virtual int file_append(int handle, const char* data, size_t len) = 0;
  // Waits briefly (kCloseWaitUs) for the file's rows and hands over its
  // closing; 0 or the errno of a row that could not be stored meanwhile.
  virtual int file_close(int handle) = 0;
  // Keeps a text in an extended attribute of the open file, before the rows
  // that follow; failures are not reported. 0.
  virtual int file_set_attribute(int handle, const char* name, const char* value) = 0;
};

// The real file system (platform/files.h) through the process's row writer.
class RealFiles : public FilePort {
 public:
  FileProbe file_probe(const char* name) override { return files::probe(name); }
  FileOpen file_create(const char* name) override { return files::create(name); }
  FileOpen file_reopen(const char* name, const FileProbe& probe) override {
    // Emptied by the writer, after whatever it still has to do.
    const FileOpen f = files::reopen(name, probe, false);
    if (f.fd >= 0) row_writer().empty(f.fd);
    return f;
  }
  LogResume file_resume(const char* name, const FileProbe& probe) override {
    return files::resume(name, probe);
  }
  int file_append(int handle, const char* data, size_t len) override {
    return row_writer().append(handle, data, len);
  }
  int file_close(int handle) override { return row_writer().close(handle, kCloseWaitUs); }
  int file_set_attribute(int handle, const char* name, const char* value) override {
    row_writer().set_attribute(handle, name, value);
    return 0;
  }
};

// The display, the speaker and the process end.
class DisplayPort {
 public:
  virtual ~DisplayPort() = default;
  // Video memory may have changed: show it when the refresh rate allows.
  virtual void present() = 0;
  virtual void beep() = 0;
  // A text left for the user on the normal screen once the program has ended.
  virtual void leave_message(const char* text) = 0;
  // Ends the program: the display is restored, open stdio files are flushed
  // and closed, and the process ends with the status.
  [[noreturn]] virtual void exit(int status) = 0;
};

}  // namespace platform
