// The driver's answers on its control socket: status, trigger, unload.
#pragma once
#include <string>

#include "tivand/card.h"

namespace tivand {

// The answer to one control request (contract/control.h); *unload is set
// when the request was to unload.
std::string control_answer(Card& card, const CallCounters& counters, const std::string& request,
                           bool* unload);

// "version 1.0, card sim, trigger cycle, pid 123, bad frames 0, bad
// channels 0, no reading 0, no trigger 0", then the card's own lines (its
// channels, a hardware trigger's state): the answer to "status".
std::string status_text(const Card& card, const CallCounters& counters);

}  // namespace tivand
