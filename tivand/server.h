// The resident driver's sockets and its serving loop.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "contract/unique_fd.h"
#include "tivand/card.h"

namespace tivand {

// Which file a path named when the driver made it, so that a file removed or
// replaced since is noticed.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

struct Sockets {
  std::string dir, lock_path, driver_path, control_path;
  contract::UniqueFd lock_fd;     // held while the driver is loaded: one driver per folder
  contract::UniqueFd driver_fd;   // listening, the 16-byte register calls
  contract::UniqueFd control_fd;  // listening, status / trigger / unload requests
  FileId lock_id, driver_id, control_id;
};

enum class OpenResult { kOk, kAlreadyLoaded, kFailed };

// Makes the folder (0700) where it is missing and checks it, takes the driver
// lock and binds both sockets (0600), replacing socket files a dead driver
// left behind. On kFailed `why` says what went wrong.
OpenResult open_sockets(Sockets* s, std::string* why);

// Removes the socket files (those still the driver's own), closes the
// sockets and gives up the lock.
void close_sockets(Sockets* s);

// Closes the descriptors and leaves the files: for the process that handed
// the sockets on to the background driver.
void release_sockets(Sockets* s);

// Serves register calls and control requests until an unload request,
// SIGTERM/SIGINT, or another driver taking over the folder; the caller has
// blocked those two signals. Once a second it binds again any socket file
// that was removed or replaced, and takes the lock again where its file is
// gone. When the connections reach the descriptor limit (less a reserve for
// the driver's own), the one idle longest is closed to make room. Closes the
// sockets before it returns, and the connections after them, so a client
// that sees its connection end knows the driver is gone. Returns false when
// the loop could not be set up or failed.
bool serve(Sockets* s, Card& card);

// "version 1.0, card sim, trigger cycle, pid 123, bad frames 0, bad channels
// 0": the answer to "status".
std::string status_text(const Card& card, const CallCounters& counters);

}  // namespace tivand
