// What the libgpiod 1.6 implementation of GpioLine reads its edge events
// with, on its own so that it can be fed recorded events.
#pragma once

namespace tivand {

// Reads up to 16 queued edge events of a line's event descriptor (the
// kernel's records, through libgpiod): how many of them made the line
// active (rising edges of its active state), or -1 when none could be read.
int read_active_edges_v1(int fd);

}  // namespace tivand
