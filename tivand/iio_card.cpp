#include "tivand/iio_card.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tivand/once_a_second.h"
#include "tivand/parse.h"
#include "tivand/sysfs_file.h"

namespace tivand {

namespace {

constexpr size_t kCardChannels = 16;

// "1 read error", "2 read errors".
std::string count(uint64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

ssize_t plain_pread(int fd, void* buf, size_t n, off_t offset) {
  return ::pread(fd, buf, n, offset);
}

// Errors after which a read is worth trying once more at once, when it
// failed quickly: one that failed after a long wait (an hx711 gives EIO
// after waiting about 2 s for data) would only hold the device's other
// channels up as long again.
bool transient(int err) {
  return err == EBUSY || err == EAGAIN || err == EIO;
}
constexpr int64_t kSlowFailureUs = 100000;

int64_t mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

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

IioCard::IioCard(std::string spec, IioOptions options, TriggerMode trigger)
    : Card(trigger), spec_(std::move(spec)), options_(std::move(options)) {
  if (!options_.pread_fn) options_.pread_fn = plain_pread;
}

std::string IioCard::devices_dir() const {
  return options_.sysfs + "/bus/iio/devices";
}

std::string IioCard::node_dir(const std::string& node) const {
  return devices_dir() + "/" + node;
}

void IioCard::log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "tivand: %s\n", line.c_str());
  }
}

std::unique_ptr<IioCard> IioCard::open(const std::string& spec, const IioOptions& options,
                                       TriggerMode trigger, std::string* why) {
  std::unique_ptr<IioCard> card(new IioCard(spec, options, trigger));
  struct stat st;
  if (::stat(card->devices_dir().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "no IIO devices: " + card->devices_dir() + " does not exist (is the ADC's driver " +
           "loaded? --sysfs gives another root)";
    return nullptr;
  }
  std::vector<Item> items;
  if (!card->parse_items(&items, why)) return nullptr;
  // The devices, each found once; then the items' channels, in order.
  std::vector<std::string> nodes;
  std::vector<Channel> channels;
  for (const Item& item : items) {
    const int d = card->find_device(item.device, &nodes, why);
    if (d < 0 || !card->expand_item(item, d, nodes[d], &channels, why)) return nullptr;
  }
  if (channels.size() > kCardChannels) {
    *why = "card iio:" + spec + " names " + std::to_string(channels.size()) +
           " channels; the card has 16";
    return nullptr;
  }
  std::move(channels.begin(), channels.end(), card->channels_);
  for (size_t d = 0; d < card->devices_.size(); ++d)
    if (!card->attach_device(static_cast<int>(d), nodes[d], why)) return nullptr;
  return card;
}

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

bool IioCard::attach_device(int d, const std::string& node, std::string* why) {
  for (auto& c : channels_) {
    if (c.device != d) continue;
    int err = 0;
    if (!c.source->open(node_dir(node), c.conversion, why, &err)) {
      c.last_errno = err;
      for (auto& o : channels_)
        if (o.device == d) o.source->close();
      return false;
    }
  }
  devices_[d].node = node;
  return true;
}

void IioCard::detach_device(int d, const std::string& reason) {
  Device& dev = devices_[d];
  std::string list;
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    Channel& c = channels_[i];
    if (c.device != d) continue;
    c.source->close();
    if (n++ > 0) list += ',';
    list += std::to_string(i);
  }
  std::string line = "IIO device " + dev.query + " (" + dev.node + ") is gone (" + reason + ")";
  line += n == 1 ? "; card channel " : "; card channels ";
  line += list;
  line += n == 1 ? " gives" : " give";
  line += " no reading until it returns";
  log(line);
  dev.node.clear();
  ++dev.disappearances;
}

void IioCard::check_device(int d, int64_t now_us) {
  Device& dev = devices_[d];
  dev.last_check_us = now_us;
  dev.last_search_us = now_us;  // where it goes now, it is looked for in a second
  // The number may have been taken by another device since a rebind.
  const IioIdentity id = read_identity(options_.sysfs, dev.node);
  if (!dev.key.matches(id)) {
    detach_device(d, dev.node + " is now " + id.describe());
    return;
  }
  const std::string dir = node_dir(dev.node);
  for (auto& c : channels_) {
    if (c.device != d) continue;
    const std::string path = dir + "/" + c.source->file_name();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return detach_device(d, path + " is gone");
    if (!c.source->same_file(path)) return detach_device(d, path + " was replaced");
  }
  // A scale or an offset set since (a gain changed) applies from now on.
  for (auto& c : channels_) {
    int err = 0;
    if (c.device == d && !c.source->refresh(dir, c.conversion, &err)) c.last_errno = err;
  }
}

void IioCard::search_device(int d, int64_t now_us) {
  Device& dev = devices_[d];
  if (!once_a_second_due(dev.last_search_us, now_us)) return;
  dev.last_search_us = now_us;
  // Only the device recorded at load: never another of the same name, nor
  // one the card's other devices hold.
  std::vector<IioIdentity> found;
  for (auto& id : list_iio_devices(options_.sysfs)) {
    if (!dev.key.matches(id)) continue;
    bool held = false;
    for (auto& other : devices_) held = held || other.node == id.node;
    if (!held) found.push_back(id);
  }
  if (found.size() != 1) return;
  std::string why;
  if (!attach_device(d, found[0].node, &why)) return;  // not all there yet: tried again later
  dev.last_check_us = now_us;
  log("IIO device " + dev.query + " is back as " + found[0].node);
}

void IioCard::fail(Channel& c, int err) {
  ++c.errors;
  c.last_errno = err;
  c.failing = true;
}

std::optional<uint8_t> IioCard::read(int channel, int64_t now_us) {
  Channel& c = channels_[channel & 15];
  if (c.device < 0) return 0;  // no source
  const int d = c.device;
  if (devices_[d].node.empty()) search_device(d, now_us);
  if (!devices_[d].node.empty() && once_a_second_due(devices_[d].last_check_us, now_us))
    check_device(d, now_us);
  if (devices_[d].node.empty()) {
    fail(c, ENODEV);
    return std::nullopt;
  }
  IioSource& source = *c.source;
  if (!source.has_conversion()) {
    fail(c, c.last_errno ? c.last_errno : EINVAL);
    return std::nullopt;
  }
  int err = 0;
  const int64_t start = mono_us();
  std::optional<int64_t> raw = source.read_raw(options_.pread_fn, &err);
  if (!raw && transient(err) && mono_us() - start <= kSlowFailureUs)
    raw = source.read_raw(options_.pread_fn, &err);
  if (raw && source.per_read() && !source.refresh(node_dir(devices_[d].node), c.conversion, &err))
    raw.reset();
  if (!raw) {
    fail(c, err);
    if (err == ENODEV) {
      devices_[d].last_search_us = now_us;
      detach_device(d, "no such device");
    } else if (int e = 0; !source.refresh(node_dir(devices_[d].node), c.conversion, &e)) {
      c.last_errno = e;  // its scale is unreadable too: the conversion goes
    }
    return std::nullopt;
  }
  c.last_raw = raw;
  c.failing = false;
  return source.convert(*raw);
}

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

// What the last error was, and whether reads are fine again since.
std::string IioCard::errors_text(const Channel& c) {
  if (!c.last_errno) return "";
  return " (last " + errno_name(c.last_errno) + (c.failing ? ")" : ", reading again since)");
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
    const Device& d = devices_[c.device];
    const IioSource& src = *c.source;
    std::snprintf(head, sizeof head, "ch%02d ", i);
    s += head + d.query + "/" + src.channel().id.text() + " (" +
         (d.node.empty() ? "gone" : d.node) + "), " +
         (src.has_conversion() ? src.conversion().text : std::string("no conversion")) + ", last " +
         (c.last_raw ? value_text(src.conversion(), *c.last_raw) + " -> " +
                           std::to_string(src.convert(*c.last_raw))
                     : std::string("none")) +
         ", " + count(c.errors, "read error") + errors_text(c) + ", " +
         count(d.disappearances, "disappearance") + "\n";
  }
  return s + Card::status_detail();
}

}  // namespace tivand
