// A machine for tests: scripted keys, a clock that moves only when the
// program polls or waits, an in-process driver and video memory to inspect.
// A program's real main routine runs a whole scenario on it in milliseconds.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/driver_link.h"
#include "platform/machine.h"
#include "platform/row_writer.h"

namespace platform {

// Thrown by FakeMachine::exit: the program ended with this status.
struct ProgramExit {
  int status;
};
// Thrown when the program would wait for ever: it blocks on a key and the
// script has none left, or the clock passed the scenario's time limit.
struct ScriptEnd {};

// Every port of the machine, on one simulated clock: the keys come at their
// times, waits and driver calls move the clock, the files live in memory.
class FakeMachine : public KeyPort,
                    public ClockPort,
                    public DriverPort,
                    public FilePort,
                    public DisplayPort {
 public:
  FakeMachine();
  ~FakeMachine() override;

  // The ports, for install_machine; install() installs them.
  Machine ports() { return Machine{this, this, this, this, this}; }
  void install() { install_machine(ports()); }

  // ---- clock ----
  int64_t now_us = 0;           // local time, see ClockPort::local_us
  int64_t poll_cost_us = 100;   // added by every key test and clock reading
  int64_t driver_cost_us = 20;  // added by every driver call
  int64_t limit_us = 0;         // 0: one simulated day after the start
  // Sets the clock to a local time of day on day 20000 (2024-10-04) or the given day.
  void set_time(int h, int m, int s, int hs = 0, int64_t day = 20000);
  static int64_t at(int h, int m, int s, int hs = 0, int64_t day = 20000);

  // ---- keyboard ----
  // A key becomes ready at `at_us` (local time), or at once when at_us < 0,
  // after the keys before it.
  void press(int code, int64_t at_us = -1);
  void press_ext(int scan, int64_t at_us = -1);
  void type(const std::string& text, int64_t at_us = -1);
  size_t keys_left() const { return keys_.size(); }

  // ---- driver ----
  // Answers driver calls in place. Empty: no driver loaded, the registers
  // come back unchanged.
  std::function<void(uint16_t regs[8])> driver;
  // How long a call takes, when not driver_cost_us; from the call timeout on
  // (call_rules) the driver does not answer it. The calls wait as the real
  // machine's do: a key that comes while a call waits ends it only once it
  // has waited call_rules::kQuietMs, and after a timeout calls are held off
  // by the same CallHoldOff as the real machine's.
  std::function<int64_t(const uint16_t regs[8])> driver_time_us;
  int64_t driver_calls = 0;     // calls made, answered or not
  int64_t driver_timeouts = 0;  // calls that timed out
  int64_t driver_cuts = 0;      // calls a key ended

  // ---- file system ----
  // Files in memory, by the name the program gave. With real_files the
  // machine uses the real file system instead (relative names from the
  // working folder), as the terminal does.
  struct File {
    std::string data;
    std::map<std::string, std::string> attributes;
    bool link = false;     // a symbolic link: never followed, so never opened
    bool special = false;  // a FIFO, socket or device: never a log
    uint64_t ino = 0;      // which file it is (the probe's identity)
  };
  bool real_files = false;
  // Puts a file (or a link) under a name, replacing what stood there; each
  // is a new file with an identity of its own.
  File& put_file(const std::string& name, const std::string& data = "");
  void put_link(const std::string& name);
  // The file under a name, nullptr when none.
  const File* file(const std::string& name) const;
  // The bytes of the file under a name ("" when none).
  std::string file_data(const std::string& name) const;
  bool file_exists(const std::string& name) const { return file(name) != nullptr; }
  // How many handles are open on the file now under the name.
  int open_count(const std::string& name) const;
  void remove_file(const std::string& name) { files_.erase(name); }

  // Faults of the in-memory files, applied to every row while set.
  int write_error = 0;                       // the row's write fails with this errno...
  size_t short_write = 0;                    // ...after a first, short write of this many bytes
  int sync_error = 0;                        // the row's sync fails with this errno
  bool attributes_kept = true;               // false: the file system has no user attributes
  std::map<std::string, int> create_errors;  // names whose create fails, with the errno
  int64_t syncs = 0;                         // rows synced (successful or not)
  int64_t partial_rows = 0;                  // rows cut back after part of them was stored
  // The writer's queue (platform/row_writer.h) in simulated time: its jobs
  // are done at once, or, while the disk stalls, once the clock has reached
  // disk_stalled_until_us.
  int64_t disk_stalled_until_us = 0;
  void set_queue_rows(size_t rows) { queue_.set_capacity(rows); }
  bool disk_idle() const { return queue_.empty(); }
  // Does what is queued now, as a stall that has ended would.
  void settle_disk() {
    disk_stalled_until_us = 0;
    run_disk();
  }
  int utc_offset_s = 3600;        // the zone's offset from UTC
  std::string driver_spans_text;  // what the driver's status tells of its spans
  // Called with the name right before a create or reopen, after the probe:
  // a test may change the file system there, as another process could.
  std::function<void(const std::string& name)> before_open;

  // ---- what the program did ----
  int beeps = 0;
  int presents = 0;
  std::function<void()> on_present;  // called at every present, after counting it
  int blocking_waits = 0;            // read_key / wait_key calls that had to sleep
  std::string message;               // left for the normal screen

  // The ports
  bool key_ready() override;
  int read_key() override;
  bool wait_key(int64_t deadline_us) override;
  int64_t local_us() override;
  bool driver_call(uint16_t regs[8]) override;
  void beep() override { ++beeps; }
  void present() override {
    ++presents;
    if (on_present) on_present();
  }
  void leave_message(const char* text) override { message = text; }
  FileProbe file_probe(const char* name) override;
  FileOpen file_create(const char* name) override;
  FileOpen file_reopen(const char* name, const FileProbe& probe) override;
  LogResume file_resume(const char* name, const FileProbe& probe) override;
  int file_append(int handle, const char* data, size_t len) override;
  int file_close(int handle) override;
  int file_set_attribute(int handle, const char* name, const char* value) override;
  int utc_offset(int64_t local_us) override;
  void driver_spans(char* out, size_t cap) override;
  [[noreturn]] void exit(int status) override;

  // Installs this machine, runs a program's main routine on it and returns
  // its exit status, or -1 when the script ran out (ScriptEnd).
  int run(int (*main_routine)());

 private:
  struct Key {
    int code;
    int64_t at_us;
  };
  void tick(int64_t us);
  // The time the first key that comes after `from_us` is ready, or -1.
  int64_t next_key_after(int64_t from_us) const;
  std::deque<Key> keys_;
  bool key_cut_call_ = false;
  CallHoldOff hold_off_;
  int64_t start_us_ = 0;
  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<int, std::shared_ptr<File>> open_;  // by handle
  int next_handle_ = 1 << 24;                  // never a real descriptor
  uint64_t next_ino_ = 1;
  FileOpen open_handle(const std::shared_ptr<File>& f);
  void run_disk();
  int perform(const RowJob& job);
  RowQueue queue_;
  RealFiles real_;  // with real_files
};

// Screen inspection, 1-based row and column as the screens are described.
std::string screen_text(int row, int col, int len);
uint8_t screen_char(int row, int col);
uint8_t screen_attr(int row, int col);
// The whole screen as 25 lines of text (for failure messages).
std::string screen_dump();

}  // namespace platform
