// The driver's folder, its lock and its two listening sockets: made, held,
// checked and bound again.
#pragma once
#include <sys/types.h>

#include <string>

#include "contract/unique_fd.h"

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

// ---- for the serving loop's once-a-second check of its files ----

// Makes the folder (0700) where it is missing, then holds it to the same
// checks as the programs apply.
bool prepare_dir(const std::string& dir, std::string* why);
// Whether path still names the file that was there as `id`.
bool same_file(const std::string& path, const FileId& id);
// Binds a listening socket at path (0600), replacing a socket file there.
contract::UniqueFd bind_socket(const std::string& path, FileId* id, std::string* why);

enum class LockResult { kTaken, kHeldElsewhere, kFailed };
// Takes the driver lock (s->lock_path) into s->lock_fd.
LockResult take_lock(Sockets* s, std::string* why);

}  // namespace tivand
