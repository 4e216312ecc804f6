// The driver going into the background: a child of its own session, its
// standard streams let go, serving; its starter ends once it answers.
#pragma once
#include <signal.h>

#include <string>

#include "tivand/card.h"
#include "tivand/sockets.h"

namespace tivand {

// Forks the driver into the background to serve on `s`; the parent, with
// the signal mask put back to `old`, returns once the driver answers the
// presence call (after reporting its status), or 1 when it does not.
int serve_in_background(Sockets* s, Card& card, const std::string& metrics_address,
                        const sigset_t& old);

}  // namespace tivand
