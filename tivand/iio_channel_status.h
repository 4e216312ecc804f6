// One channel of an IIO card as its status tells it: the figures, and its
// status line made of them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "tivand/iio_conversion.h"

namespace tivand {

struct IioChannelStatus {
  bool has_source = false;  // without one the channel reads 0
  std::string source;       // the device as given and the channel: "mcp3008/voltage0"
  std::string node;         // where its device is now ("iio:device0"), empty while gone
  bool has_conversion = false;
  IioConversion conversion;         // the last worked out
  std::optional<int64_t> last_raw;  // the last value read
  uint64_t read_errors = 0;
  int last_errno = 0;    // the last error's, 0 when none
  bool failing = false;  // the last read gave no reading
  uint64_t disappearances = 0;
};

// "mcp3008/voltage0 (iio:device0), <conversion>, last 512 -> 128, 0 read
// errors, 0 disappearances": what follows "chNN " in the card's status.
std::string status_line(const IioChannelStatus& s);

}  // namespace tivand
