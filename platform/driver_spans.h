// The loaded driver's channel spans, asked of its control socket.
#pragma once
#include <cstddef>

namespace platform {

// The spans in volts as the driver's status tells them ("LO:HI,..."), into
// out (cap bytes with its zero); "" when it tells none, does not answer, or
// they do not fit.
void read_driver_spans(char* out, size_t cap);

}  // namespace platform
