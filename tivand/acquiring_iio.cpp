// The iio card read in the background: its parts, grouped by chip.
#include <algorithm>
#include <map>

#include "tivand/acquisition.h"

namespace tivand {

std::unique_ptr<Card> open_acquiring_iio(const std::string& spec, const IioOptions& io,
                                         TriggerMode trigger, const AcquisitionOptions& options,
                                         std::string* why) {
  // The whole card first: what it refuses is refused as it says. Its spans
  // are kept, its files let go (each part opens its own).
  std::vector<contract::Span> spans;
  {
    std::unique_ptr<Card> whole = IioCard::open(spec, io, TriggerMode::kOff, why);
    if (!whole) return nullptr;
    spans = whole->spans();
  }
  std::vector<AcquiredDevice> devices;
  std::map<std::string, size_t> by_device;
  int next = 0;
  size_t pos = 0;
  while (pos <= spec.size() && next < 16) {
    size_t comma = spec.find(',', pos);
    if (comma == std::string::npos) comma = spec.size();
    const std::string item = spec.substr(pos, comma - pos);
    pos = comma + 1;
    auto part = IioCard::open(item, io, TriggerMode::kOff, why);
    if (!part) return nullptr;
    int count = 0;
    while (count < 16 && !part->device_node(count).empty()) ++count;
    count = std::min(count, 16 - next);
    // One worker per chip, however the items name it (spi0.0, mcp3008): the
    // node it was found at now. Its name is the first item's.
    const std::string device = item.substr(0, item.find_first_of("/@"));
    auto [it, added] = by_device.emplace(part->device_node(0), devices.size());
    if (added) devices.push_back(AcquiredDevice{device, {}});
    devices[it->second].parts.push_back(DevicePart{std::move(part), next, count});
    next += count;
  }
  AcquisitionOptions with_log = options;
  if (!with_log.log) with_log.log = io.log;
  return std::make_unique<AcquiringCard>("iio:" + spec, std::move(devices), std::move(spans),
                                         trigger, with_log);
}

}  // namespace tivand
