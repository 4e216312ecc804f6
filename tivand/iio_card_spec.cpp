// The IIO card's spec taken apart: its items, the devices they name, the
// channels each gives.
#include "tivand/iio_card.h"
#include "tivand/parse.h"

namespace tivand {

namespace {

// Drivers whose scale, shared by the channels, is the gain of the channel
// read last: it is read again after each channel's own read.
bool scale_follows_read(const std::string& driver_name) {
  return driver_name == "hx711";
}

// "NUMBER:NUMBER", whatever the numbers.
bool looks_like_range(const std::string& text) {
  const size_t colon = text.empty() ? std::string::npos : text.find(':', 1);
  double v = 0;
  return colon != std::string::npos && parse_number(text.substr(0, colon), &v) &&
         parse_number(text.substr(colon + 1), &v);
}

}  // namespace

bool IioCard::parse_items(std::vector<Item>* items, std::string* why) const {
  if (spec_.empty()) {
    *why = "card iio: names no device (use iio:DEV or iio:DEV/voltageY,...)";
    return false;
  }
  size_t pos = 0;
  for (;;) {
    const size_t comma = spec_.find(',', pos);
    Item item;
    item.text = spec_.substr(pos, comma == std::string::npos ? comma : comma - pos);
    std::string body = item.text;
    // A range of its own: "@LO:HI", two numbers (what follows the "@" of a
    // device-tree node or of a device's name is not).
    if (size_t at = body.rfind('@');
        at != std::string::npos && looks_like_range(body.substr(at + 1))) {
      IioRange range;
      std::string what;
      if (!parse_range(body.substr(at + 1), &range, &what)) {
        *why = "source \"" + item.text + "\" in card iio:" + spec_ + ": " + what;
        return false;
      }
      item.range = range;
      body.resize(at);
    }
    // DEV/CHANNEL; a device-tree node (/soc/...) may stand alone.
    const size_t slash = body.rfind('/');
    IioChannelId id;
    if (slash != std::string::npos && slash > 0 && parse_channel_id(body.substr(slash + 1), &id)) {
      item.device = body.substr(0, slash);
      item.channel = body.substr(slash + 1);
    } else if (slash == std::string::npos || body[0] == '/') {
      item.device = body;
    }
    if (item.device.empty()) {
      *why = "bad source \"" + item.text + "\" in card iio:" + spec_ +
             " (each is DEV, DEV/voltageY, DEV/voltageY-voltageZ, DEV/voltageY_NAME or a channel "
             "without a number, DEV/voltage or DEV/temp, with @LO:HI for a range of its own)";
      return false;
    }
    items->push_back(item);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

int IioCard::find_device(const std::string& query, std::vector<std::string>* nodes,
                         std::string* why) {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].query == query) return static_cast<int>(i);
  const std::vector<IioIdentity> all = list_iio_devices(options_.sysfs);
  std::vector<IioIdentity> found;
  for (auto& id : all)
    if (answers_to(id, query)) found.push_back(id);
  if (found.size() != 1) {
    std::string list;
    for (auto& id : found.empty() ? all : found) list += (list.empty() ? "" : ", ") + id.describe();
    if (found.empty()) {
      *why = "no IIO device named \"" + query + "\" in " + devices_dir() +
             " (there are: " + (list.empty() ? std::string("none") : list) + ")";
    } else {
      *why = "IIO device name \"" + query + "\" is shared by " + list +
             "; name one by its bus device, label or iio:deviceN";
    }
    return -1;
  }
  // Two names of one device are one device.
  for (size_t i = 0; i < nodes->size(); ++i)
    if ((*nodes)[i] == found[0].node) return static_cast<int>(i);
  Device d;
  d.query = query;
  d.key = key_for(found[0], query);
  devices_.push_back(d);
  nodes->push_back(found[0].node);
  return static_cast<int>(devices_.size() - 1);
}

bool IioCard::expand_item(const Item& item, int d, const std::string& node,
                          std::vector<Channel>* out, std::string* why) const {
  const std::vector<IioChannel> all = list_channels(node_dir(node));
  std::vector<IioChannel> chosen;
  const std::string dev = item.device + " (" + node + ")";
  if (!item.channel.empty()) {
    for (auto& ch : all)
      if (ch.id.text() == item.channel) chosen.push_back(ch);
    if (chosen.empty()) {
      std::string list;
      for (auto& ch : all) list += (list.empty() ? "" : ", ") + ch.id.text();
      *why = "IIO device " + dev + " has no channel " + item.channel + " (it has " +
             (list.empty() ? std::string("none") : list) + ")";
      return false;
    }
  } else {
    // Its single-ended voltage inputs (in_voltage_raw where the chip has
    // one); a chip that has only differential ones (mcp3301) gives those.
    // Diagnostic channels (an input shorted) are taken only when named.
    for (bool differential : {false, true}) {
      for (auto& ch : all)
        if (ch.id.is_input() && ch.id.differential() == differential) chosen.push_back(ch);
      if (!chosen.empty()) break;
    }
    if (chosen.empty()) {
      *why = "IIO device " + dev + " has no voltage input channels (in_voltageY_raw, " +
             "in_voltage_raw or in_voltageY_input); name its channels as " + item.device +
             "/CHANNEL";
      return false;
    }
    if (chosen.size() > kCardChannels) {
      *why = "IIO device " + dev + " has " + std::to_string(chosen.size()) +
             " voltage channels, more than the card's 16: name up to 16 as " + item.device +
             "/voltageY,... (ls " + node_dir(node) + ")";
      return false;
    }
  }
  for (auto& ch : chosen) {
    Channel c;
    c.device = d;
    c.source.emplace(ch);
    c.source->set_per_read(scale_follows_read(devices_[d].key.name));
    c.conversion.range = item.range ? item.range : options_.range;
    c.conversion.bits = options_.bits;
    out->push_back(std::move(c));
  }
  return true;
}

}  // namespace tivand
