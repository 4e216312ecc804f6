// The resident driver's sockets and its serving loop.
#pragma once
#include <cstdint>
#include <string>

#include "tivand/card.h"

namespace tivand {

struct Sockets {
  std::string dir, driver_path, control_path;
  int lock_fd = -1;     // held while the driver is loaded: one driver per folder
  int driver_fd = -1;   // listening, the 16-byte register calls
  int control_fd = -1;  // listening, status / trigger / unload requests
};

enum class OpenResult { kOk, kAlreadyLoaded, kFailed };

// Makes the folder (0700) where it is missing and checks it, takes the driver
// lock and binds both sockets (0600), replacing socket files a dead driver
// left behind. On kFailed `why` says what went wrong.
OpenResult open_sockets(Sockets* s, std::string* why);

// Removes the socket files, closes the sockets and gives up the lock.
void close_sockets(Sockets* s);

// Serves register calls and control requests until an unload request or
// SIGTERM/SIGINT; the caller has blocked those two signals. Closes the
// sockets before it returns, and the connections after them, so a client
// that sees its connection end knows the driver is gone.
void serve(Sockets* s, Card& card);

// The local wall-clock time in microseconds (epoch plus zone offset).
int64_t local_now_us();

// "version 1.0, card sim, trigger cycle, pid 123": the answer to "status".
std::string status_text(const Card& card);

}  // namespace tivand
