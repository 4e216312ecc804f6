// Loading the driver: its card, its sockets, then serving, in the
// foreground or in the background (background.h).
#pragma once
#include <memory>
#include <string>

#include "tivand/card_options.h"
#include "tivand/metrics.h"

namespace tivand {

// `tivand [options]`: makes the card, takes the folder, the lock and the
// sockets, and serves until unloaded; the exit status (2 for a card that
// cannot be had).
int load_driver(const CardOptions& card_options, const std::string& metrics_address,
                bool foreground);

// The metrics' listener, when asked for; false after one line on standard
// error.
bool start_metrics(const std::string& address, std::unique_ptr<Metrics>* out);

}  // namespace tivand
