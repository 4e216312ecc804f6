// What an IIO card tells of itself: its channels' health, spans and status.
#include <cstdio>

#include "tivand/iio_card.h"
#include "tivand/iio_channel_status.h"

namespace tivand {

std::string IioCard::device_node(int channel) const {
  const Channel& c = channels_[channel & 15];
  return c.device < 0 ? "" : devices_[c.device].node;
}

uint64_t IioCard::read_errors(int channel) const {
  return channels_[channel & 15].errors;
}

int IioCard::last_errno(int channel) const {
  return channels_[channel & 15].last_errno;
}

uint64_t IioCard::disappearances(int channel) const {
  const Channel& c = channels_[channel & 15];
  return c.device < 0 ? 0 : devices_[c.device].disappearances;
}

ChannelHealth IioCard::channel_health(int channel) const {
  const Channel& c = channels_[channel & 15];
  ChannelHealth h;
  h.read_errors = c.errors;
  h.disappearances = disappearances(channel);
  // Volts only where the channel's range and scale tell them.
  if (c.device >= 0 && c.last_raw && c.source && c.source->conversion().knows_units()) {
    const IioConversion& v = c.source->conversion();
    h.volts = value_units(v, *c.last_raw);
  }
  return h;
}

std::vector<contract::Span> IioCard::spans() const {
  // Known where every channel with a source maps a range onto 0-255 (its
  // own @LO:HI, else --range); a channel without a source reads 0 and takes
  // the first channel's span.
  std::vector<contract::Span> out(16);
  std::optional<contract::Span> first;
  for (int k = 0; k < 16; ++k) {
    const Channel& c = channels_[k];
    if (c.device < 0) continue;
    const std::optional<IioRange>& r = c.conversion.range ? c.conversion.range : options_.range;
    if (!r) return {};
    out[static_cast<size_t>(k)] = contract::Span{r->lo, r->hi};
    if (!first) first = out[static_cast<size_t>(k)];
  }
  if (!first) return {};
  for (int k = 0; k < 16; ++k)
    if (channels_[k].device < 0) out[static_cast<size_t>(k)] = *first;
  return out;
}

std::string IioCard::status_detail() const {
  std::string s;
  char head[64];
  for (int i = 0; i < 16; ++i) {
    const Channel& c = channels_[i];
    if (c.device < 0) {
      int last = i;
      while (last < 15 && channels_[last + 1].device < 0) ++last;
      if (last > i) {
        std::snprintf(head, sizeof head, "ch%02d-ch%02d no source, read 0\n", i, last);
      } else {
        std::snprintf(head, sizeof head, "ch%02d no source, reads 0\n", i);
      }
      s += head;
      i = last;
      continue;
    }
    std::snprintf(head, sizeof head, "ch%02d ", i);
    s += head + status_line(channel_status(i)) + "\n";
  }
  return s + Card::status_detail();
}

}  // namespace tivand
