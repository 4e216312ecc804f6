// The logger's current file when tivanpub is given a folder or a pattern:
// the newest regular file of this user's in the folder whose name matches,
// and a watch on the folder that tells when another file there changed or
// appeared, so that tivanpub moves on when the logger starts a new file.
#pragma once

#include <string>

#include "contract/unique_fd.h"

namespace tivanpub {

struct FileChoice {
  std::string dir;      // absolute
  std::string pattern;  // fnmatch(3) on the names; "*" for a folder
};

// Whether file names a folder, or a pattern (*, ? or [ in its last part) in
// one; false for a plain file.
bool parse_choice(const std::string& file, FileChoice* out);

// The newest match (latest modification, then the greatest name), as a path
// in dir; empty when there is none.
std::string newest_file(const FileChoice& choice);

class DirWatch {
 public:
  explicit DirWatch(const std::string& dir);
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;
  // -1 (errno set) when the watch could not be made.
  int fd() const { return fd_.get(); }
  // Reads every pending event; whether one was of a file other than `name`
  // (the one followed, whose own changes the file's watch reports).
  bool drain(const std::string& name);

 private:
  contract::UniqueFd fd_;
};

}  // namespace tivanpub
