// What tivanpub keeps between runs, per topic and per broker: the last row
// the broker acknowledged, with what identifies the file and its run, in a
// small file under $XDG_STATE_HOME/tivan/ (~/.local/state/tivan/) written
// atomically.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/unique_fd.h"

namespace tivanpub {

// One broker's state for a topic.
struct PubState {
  std::string file;    // the log file, its path resolved
  std::string broker;  // HOST:PORT as given
  std::string topic;
  std::string run;                 // the run's start attribute ("" when none)
  std::string first_row;           // the run's first row, 88 characters ("" when none yet)
  int64_t row = 0;                 // the last row acknowledged (0: none of this run)
  std::string addresses;           // the broker's addresses, sorted, comma-separated
  uint64_t device = 0, inode = 0;  // the file's (0: not known, an older state)
};

// The folder, made (0700) where missing; empty with the reason when it
// cannot be had.
std::string state_dir(std::string* why);

// The state file of a topic in dir: its characters other than letters,
// digits, '.', '_' and '-' written as %XX; a topic too long for a file
// name, its beginning and a hash of the whole.
std::string state_path(const std::string& dir, const std::string& topic);

// Reads a state file, the states of every broker in it; false with why
// empty when there is none, with the reason when it cannot be read or is not
// one.
bool load_states(const std::string& path, std::vector<PubState>* out, std::string* why);

// Replaces the state file whole: a temporary file written and synced, renamed
// over it, and the folder synced, so that a crash leaves the old states or
// the new ones, never a mix.
bool save_states(const std::string& path, const std::vector<PubState>& states, std::string* why);

// Holds path + ".lock" (flock) so that one tivanpub at a time publishes to a
// topic; an invalid descriptor with the reason when another holds it.
contract::UniqueFd lock_state(const std::string& path, std::string* why);

}  // namespace tivanpub
