// The driver's wake-up of a program that waits for its trigger input: a
// control connection on which the loaded driver sends a message at each of
// the input's on-edges (contract/control.h), so that the program sleeps
// until then instead of asking again and again.
#pragma once
#include <cstdint>

#include "contract/unique_fd.h"
#include "platform/driver_link.h"
#include "platform/ports.h"

namespace platform {

class DriverWake {
 public:
  // Asks the loaded driver for its wake-up, waiting at most timeout_ms;
  // false when it gives none (none loaded, one that knows no wake-up, one
  // that does not answer in time).
  bool open(WakeOn on, int timeout_ms);
  bool is_open() const { return fd_.valid(); }
  // Readable when the driver has told of an edge, or hung up.
  int fd() const { return fd_.get(); }
  // Takes the driver's news without waiting; false, and closed, when the
  // driver has hung up.
  bool take();
  void close() { fd_.reset(); }

 private:
  contract::UniqueFd fd_;
};

// A trigger wait's wake-up as a machine keeps it: asked for when the wait
// begins, after the call link has connected anew for an edge wait (so that
// no edge the driver kept for the old connection counts, and one between
// the two is kept for the new one's next query); asked for again at most
// once a second where it was lost; closed when the wait ends.
class TriggerWakeup {
 public:
  void begin(DriverLink& link, WakeOn on);
  void end();
  // Whether the driver tells this wait of its edges now.
  bool available();
  // What a machine's poll watches for it (-1 outside a wait), and what it
  // does when the poll finds it readable.
  int poll_fd() const { return waiting_ ? wake_.fd() : -1; }
  void ready();
  // Whether the driver told of an edge (or hung up) since the last look.
  bool take_woken();

 private:
  void open();

  DriverWake wake_;
  WakeOn on_ = WakeOn::kEdges;
  bool waiting_ = false;
  bool woken_ = false;
  int64_t retry_us_ = 0;
};

}  // namespace platform
