// Where tivanpub goes on after a restart. A state belongs to the broker (the
// addresses its name resolves to, not how it was spelled) and to the file's
// run (its device and inode, first row and start stamp, not the path it was
// given by); other brokers' states are kept as they are. Whenever a state is
// set aside or rows are skipped, the decision carries one line saying so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tivanpub/state.h"

namespace tivanpub {

// The broker's addresses (numeric, sorted, comma-separated); the host as
// given when it does not resolve now.
std::string broker_addresses(const std::string& host);

// Whether a state is this broker's: the same port and a shared address
// (an older state without addresses: the same HOST:PORT).
bool same_broker(const PubState& state, const std::string& broker_text,
                 const std::string& addresses, int port);

// The followed file as it is now.
struct FileNow {
  std::string path;  // resolved
  uint64_t device = 0, inode = 0;
  std::string run, first_row;
  int64_t rows = 0;
};

struct Resume {
  int64_t acked = 0;  // go on after this row
  std::string said;   // a line for standard error, or empty
};

Resume decide_resume(const std::vector<PubState>& states, const std::string& broker_text,
                     const std::string& addresses, int port, const FileNow& file, bool from_start);

// The states to save: every other broker's as loaded, and this one's.
std::vector<PubState> with_state(const std::vector<PubState>& states, const PubState& mine,
                                 int port);

}  // namespace tivanpub
