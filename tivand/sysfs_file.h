// Reading the small files of a sysfs tree without ever blocking: a FIFO, a
// device node or anything else that is not a regular file (every sysfs
// attribute is one) is refused before it is opened.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "contract/regular_file.h"

namespace tivand {

// Regular files opened without blocking, as every part of the suite opens
// them.
using contract::kNotRegularFile;
using contract::open_regular;

// A small file's text, trailing white space taken off. False with *err set
// (an errno; kNotRegularFile; EOVERFLOW when it holds more than `max` bytes).
bool read_small_file(const std::string& path, std::string* out, int* err, size_t max = 256);

// What an error of the above means: "No such file or directory", "not a
// regular file".
std::string file_error_text(int err);

// "EREMOTEIO (Remote I/O error)"; "none" for 0.
std::string errno_name(int err);

}  // namespace tivand
