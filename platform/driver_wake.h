// The driver's wake-up of a program that waits for its trigger input: a
// control connection on which the loaded driver sends a message at each of
// the input's on-edges (contract/control.h), so that the program sleeps
// until then instead of asking again and again.
#pragma once
#include "contract/unique_fd.h"

namespace platform {

class DriverWake {
 public:
  // Asks the loaded driver for its wake-up, waiting at most timeout_ms;
  // false when it gives none (none loaded, one that knows no wake-up, one
  // that does not answer in time).
  bool open(int timeout_ms);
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

}  // namespace platform
