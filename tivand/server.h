// The resident driver's serving loop; its sockets (sockets.h) and its
// control answers (control.h).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tivand/card.h"
#include "tivand/control.h"
#include "tivand/sockets.h"

namespace tivand {

// Serves register calls and control requests until an unload request,
// SIGTERM/SIGINT, or another driver taking over the folder; the caller has
// blocked those two signals. Once a second it binds again any socket file
// that was removed or replaced, and takes the lock again where its file is
// gone. When the connections reach the descriptor limit (less a reserve for
// the driver's own), the one idle longest is closed to make room. Closes the
// sockets before it returns, and the connections after them, so a client
// that sees its connection end knows the driver is gone. Returns false when
// the loop could not be set up or failed.
// With metrics given, hands them the figures at the start and once a second.
class Metrics;
bool serve(Sockets* s, Card& card, Metrics* metrics = nullptr);

}  // namespace tivand
