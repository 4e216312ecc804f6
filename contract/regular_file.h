// Opening a file that must be a regular one without ever blocking or
// touching anything else: a FIFO, a device node or a socket at the path (one
// planted in a shared folder, a sysfs tree's odd file) is refused before it
// is opened, and again if the path was swapped for one meanwhile.
#pragma once
#include <sys/stat.h>

#include <string>

#include "contract/unique_fd.h"

namespace contract {

// The error of a path that names something other than a regular file.
constexpr int kNotRegularFile = -1;

// Opens a regular file for reading, non-blocking and close-on-exec. Invalid
// with *err set (an errno, or kNotRegularFile) when it cannot be; `st`, when
// given, receives the file's status (also that of a path refused as not a
// regular file).
UniqueFd open_regular(const std::string& path, int* err, struct stat* st = nullptr);

}  // namespace contract
