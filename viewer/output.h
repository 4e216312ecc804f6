// The exports' output file, opened safely: a symbolic link is never
// followed, and nothing but a regular file is replaced (a FIFO or a
// character device such as /dev/null is written to, anything else is
// refused). A regular file the export created or emptied is removed again
// when the export fails, or is ended by a signal before it is closed.
#pragma once

#include <sys/types.h>

#include <string>

#include "viewer/series.h"

namespace tivanview {

class Output {
 public:
  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens path for writing; false with error set to the reason. Until it
  // is closed, an ending signal (one not ignored) removes a regular file's
  // output before the signal's own end.
  bool open(const std::string& path, std::string& error);
  int fd() const { return fd_.get(); }
  // Closes it; false with errno set when the last writes failed.
  bool close();
  // Removes what the export left (a regular file only).
  void discard();

 private:
  UniqueFd fd_;
  std::string path_;
  bool regular_ = false;
  dev_t dev_ = 0;  // the file opened, told apart from one that took its name
  ino_t ino_ = 0;
  bool guarded_ = false;  // the signals' handlers are this output's
};

}  // namespace tivanview
