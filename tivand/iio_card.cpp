#include "tivand/iio_card.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tivand/parse.h"

namespace tivand {

namespace {

// A missing device is looked for again, and a present one's files checked,
// at most this often.
constexpr int64_t kCheckUs = 1'000'000;
constexpr const char kNodePrefix[] = "iio:device";

bool due(int64_t last_us, int64_t now_us) {
  return now_us - last_us >= kCheckUs || now_us < last_us;
}

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A small sysfs attribute, trailing white space taken off.
bool read_text(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[256];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return false;
  std::string s(buf, static_cast<size_t>(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  *out = s;
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The number N of "iio:deviceN", or -1.
int node_number(const std::string& node) {
  const size_t n = sizeof kNodePrefix - 1;
  int v;
  if (node.compare(0, n, kNodePrefix) != 0 || !parse_digits(node.substr(n), 6, &v)) return -1;
  return v;
}

// The entries of a folder, or an empty list.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) out.emplace_back(e->d_name);
  closedir(d);
  return out;
}

struct NodeInfo {
  std::string node, name, label;
};

// The IIO devices under `dir`, in the order of their numbers.
std::vector<NodeInfo> list_nodes(const std::string& dir) {
  std::vector<NodeInfo> out;
  for (auto& e : entries(dir)) {
    if (node_number(e) < 0) continue;
    NodeInfo info{e, "", ""};
    read_text(dir + "/" + e + "/name", &info.name);
    read_text(dir + "/" + e + "/label", &info.label);
    out.push_back(info);
  }
  std::sort(out.begin(), out.end(), [](const NodeInfo& a, const NodeInfo& b) {
    return node_number(a.node) < node_number(b.node);
  });
  return out;
}

std::vector<NodeInfo> find_nodes(const std::string& dir, const std::string& query) {
  std::vector<NodeInfo> out;
  for (auto& n : list_nodes(dir))
    if (n.node == query || n.name == query || (!n.label.empty() && n.label == query))
      out.push_back(n);
  return out;
}

// "voltage3" or "voltage3-voltage4".
bool valid_channel(const std::string& ch) {
  auto voltage = [](const std::string& s) {
    return s.size() > 7 && s.size() <= 10 && s.compare(0, 7, "voltage") == 0 &&
           s.find_first_not_of("0123456789", 7) == std::string::npos;
  };
  size_t dash = ch.find('-');
  if (dash == std::string::npos) return voltage(ch);
  return voltage(ch.substr(0, dash)) && voltage(ch.substr(dash + 1));
}

// The attribute names a channel's scale or offset may have, own first, then shared.
std::vector<std::string> attr_prefixes(const std::string& ch) {
  if (ch.find('-') == std::string::npos) return {"in_" + ch, "in_voltage"};
  return {"in_" + ch, "in_voltage-voltage", "in_voltage"};
}

// The first of `prefix + suffix` that exists in `dir`: its text and its name.
bool find_attr(const std::string& dir, const std::string& ch, const std::string& suffix,
               std::string* text, std::string* file, std::string* tried) {
  for (auto& p : attr_prefixes(ch)) {
    std::string f = dir + "/" + p + suffix;
    if (tried) *tried += (tried->empty() ? "" : ", ") + f;
    if (read_text(f, text)) {
      *file = f;
      return true;
    }
  }
  return false;
}

bool build_conversion(const std::string& dir, const std::string& ch, const IioOptions& o,
                      IioConversion* c, std::string* why) {
  if (o.range_lo && o.range_hi) {
    std::string text, file, tried;
    if (!find_attr(dir, ch, "_scale", &text, &file, &tried)) {
      *why = "no scale for " + ch + " (--range needs one): none of " + tried + " exists";
      return false;
    }
    c->mode = IioConversion::kRange;
    if (!parse_number(text, &c->scale_mv) || c->scale_mv == 0) {
      *why = "bad scale \"" + text + "\" in " + file + " (a number of millivolts per count)";
      return false;
    }
    c->offset = 0;
    if (find_attr(dir, ch, "_offset", &text, &file, nullptr) && !parse_number(text, &c->offset)) {
      *why = "bad offset \"" + text + "\" in " + file + " (a number of counts)";
      return false;
    }
    c->lo_v = *o.range_lo;
    c->hi_v = *o.range_hi;
    c->text = "(raw + " + fmt(c->offset) + ") x " + fmt(c->scale_mv) + " mV, " + fmt(c->lo_v) +
              ".." + fmt(c->hi_v) + " V";
    return true;
  }
  c->mode = IioConversion::kFullScale;
  std::string type_file = dir + "/scan_elements/in_" + ch + "_type", text;
  if (read_text(type_file, &text)) {
    if (!parse_iio_type(text, &c->is_signed, &c->bits)) {
      *why = "bad type \"" + text + "\" in " + type_file + " (like le:s12/16>>4)";
      return false;
    }
  } else if (o.bits > 0) {
    c->is_signed = false;
    c->bits = o.bits;
  } else {
    *why = "cannot tell the full scale of " + ch + ": " + type_file +
           " is missing; give --bits N (the ADC's resolution) or --range LO:HI";
    return false;
  }
  const double max = c->is_signed ? std::ldexp(1.0, c->bits - 1) - 1 : std::ldexp(1.0, c->bits) - 1;
  c->text = std::to_string(c->bits) + "-bit " + (c->is_signed ? "signed" : "unsigned") +
            ", raw 0.." + fmt(max);
  return true;
}

ssize_t plain_pread(int fd, void* buf, size_t count, off_t offset) {
  return ::pread(fd, buf, count, offset);
}

}  // namespace

uint8_t convert_raw(const IioConversion& c, int64_t raw) {
  double x;
  if (c.mode == IioConversion::kRange) {
    const double volts = (static_cast<double>(raw) + c.offset) * c.scale_mv / 1000.0;
    x = (volts - c.lo_v) / (c.hi_v - c.lo_v) * 255.0;
  } else {
    const double max = c.is_signed ? std::ldexp(1.0, c.bits - 1) - 1 : std::ldexp(1.0, c.bits) - 1;
    x = static_cast<double>(raw) / max * 255.0;
  }
  if (!(x > 0)) return 0;  // NaN too
  if (x >= 255) return 255;
  return static_cast<uint8_t>(std::lround(x));
}

bool parse_iio_type(const std::string& text, bool* is_signed, int* bits) {
  // [be|le]:[s|u]bits/storagebits[Xrepeat]>>shift
  if (text.size() < 8 || (text.compare(0, 3, "be:") != 0 && text.compare(0, 3, "le:") != 0))
    return false;
  const char sign = text[3];
  if (sign != 's' && sign != 'u' && sign != 'S' && sign != 'U') return false;
  size_t pos = 4;
  auto number = [&](int* out) {
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start || pos - start > 3) return false;
    *out = std::atoi(text.c_str() + start);
    return true;
  };
  int real = 0, storage = 0, repeat = 1, shift = 0;
  if (!number(&real) || pos >= text.size() || text[pos++] != '/' || !number(&storage)) return false;
  if (pos < text.size() && text[pos] == 'X') {
    ++pos;
    if (!number(&repeat)) return false;
  }
  if (text.compare(pos, 2, ">>") != 0) return false;
  pos += 2;
  if (!number(&shift) || pos != text.size()) return false;
  if (real < 1 || real > 63 || storage < real || real + shift > storage) return false;
  *is_signed = sign == 's' || sign == 'S';
  if (*is_signed && real < 2) return false;
  *bits = real;
  return true;
}

IioCard::IioCard(std::string spec, IioOptions options, TriggerMode trigger)
    : spec_(std::move(spec)), options_(std::move(options)), trigger_(trigger) {
  if (!options_.pread_fn) options_.pread_fn = plain_pread;
}

std::string IioCard::devices_dir() const {
  return options_.sysfs + "/bus/iio/devices";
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
  const std::string dir = card->devices_dir();
  if (!exists(dir)) {
    *why = "no IIO devices: " + dir + " does not exist (is the ADC's driver loaded? " +
           "--sysfs gives another root)";
    return nullptr;
  }
  if (spec.empty()) {
    *why = "card iio: names no device (use iio:DEV or iio:DEV/voltageY,...)";
    return nullptr;
  }
  // The devices, each found once.
  std::vector<std::string> nodes;
  auto device_index = [&](const std::string& query) -> int {
    for (size_t i = 0; i < card->devices_.size(); ++i)
      if (card->devices_[i].query == query) return static_cast<int>(i);
    auto found = find_nodes(dir, query);
    if (found.size() != 1) {
      if (found.empty()) {
        std::string known;
        for (auto& n : list_nodes(dir))
          known += (known.empty() ? "" : ", ") + n.node + " (" + n.name + ")";
        *why = "no IIO device named \"" + query + "\" in " + dir +
               " (there are: " + (known.empty() ? std::string("none") : known) + ")";
      } else {
        std::string list;
        for (auto& n : found) list += (list.empty() ? "" : ", ") + n.node;
        *why = "IIO device name \"" + query + "\" is shared by " + list +
               "; name one by its iio:deviceN or its label";
      }
      return -1;
    }
    Device d;
    d.query = query;
    d.name = found[0].name;
    d.label = found[0].label;
    card->devices_.push_back(d);
    nodes.push_back(found[0].node);
    return static_cast<int>(card->devices_.size() - 1);
  };
  // Each item is DEV/voltageY[-voltageZ], one card channel, or DEV, all its
  // single-ended voltage channels in ascending order.
  std::vector<std::pair<int, std::string>> sources;  // (device, channel)
  bool whole_only = true;
  size_t pos = 0;
  for (;;) {
    size_t comma = spec.find(',', pos);
    std::string item = spec.substr(pos, comma == std::string::npos ? comma : comma - pos);
    size_t slash = item.rfind('/');
    if (slash == std::string::npos && !item.empty()) {
      int d = device_index(item);
      if (d < 0) return nullptr;
      std::vector<int> numbers;
      for (auto& e : entries(dir + "/" + nodes[d])) {
        if (e.size() < 15 || e.compare(0, 10, "in_voltage") != 0 ||
            e.compare(e.size() - 4, 4, "_raw") != 0)
          continue;
        int n;
        if (parse_digits(e.substr(10, e.size() - 14), 3, &n)) numbers.push_back(n);
      }
      std::sort(numbers.begin(), numbers.end());
      if (numbers.empty()) {
        *why = "IIO device " + item + " (" + nodes[d] + ") has no in_voltageY_raw channels";
        return nullptr;
      }
      for (int n : numbers) sources.emplace_back(d, "voltage" + std::to_string(n));
    } else {
      whole_only = false;
      std::string dev = slash == std::string::npos ? "" : item.substr(0, slash);
      std::string ch = slash == std::string::npos ? "" : item.substr(slash + 1);
      if (dev.empty() || !valid_channel(ch)) {
        *why = "bad source \"" + item + "\" in card iio:" + spec +
               " (each is DEV, DEV/voltageY or DEV/voltageY-voltageZ)";
        return nullptr;
      }
      int d = device_index(dev);
      if (d < 0) return nullptr;
      sources.emplace_back(d, ch);
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // A single device of more than 16 channels gives its first 16.
  if (sources.size() > 16 && !(whole_only && card->devices_.size() == 1)) {
    *why = "card iio:" + spec + " names " + std::to_string(sources.size()) +
           " channels; the card has 16";
    return nullptr;
  }
  for (size_t i = 0; i < sources.size() && i < 16; ++i) {
    card->channels_[i].device = sources[i].first;
    card->channels_[i].channel = sources[i].second;
  }
  for (size_t d = 0; d < card->devices_.size(); ++d)
    if (!card->attach_device(static_cast<int>(d), nodes[d], why)) return nullptr;
  return card;
}

bool IioCard::open_channel(Channel& c, const std::string& node, std::string* why) {
  const std::string dir = devices_dir() + "/" + node;
  const std::string path = dir + "/in_" + c.channel + "_raw";
  contract::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno) + " (is " + c.channel +
           " a channel of " + node + "?)";
    return false;
  }
  IioConversion conv;
  if (!build_conversion(dir, c.channel, options_, &conv, why)) return false;
  c.fd = std::move(fd);
  c.file_dev = st.st_dev;
  c.file_ino = st.st_ino;
  c.conv = conv;
  return true;
}

bool IioCard::attach_device(int d, const std::string& node, std::string* why) {
  for (auto& c : channels_) {
    if (c.device != d) continue;
    if (!open_channel(c, node, why)) {
      for (auto& o : channels_)
        if (o.device == d) o.fd.reset();
      return false;
    }
  }
  devices_[d].node = node;
  return true;
}

void IioCard::detach_device(int d, const std::string& reason) {
  Device& dev = devices_[d];
  std::string list;
  for (int i = 0; i < 16; ++i) {
    Channel& c = channels_[i];
    if (c.device != d) continue;
    c.fd.reset();
    if (!list.empty()) list += ',';
    list += std::to_string(i);
  }
  log("IIO device " + dev.query + " (" + dev.node + ") is gone (" + reason + "); card channel" +
      (list.find(',') == std::string::npos ? " " : "s ") + list +
      " give no reading until it returns");
  dev.node.clear();
  ++dev.disappearances;
}

void IioCard::check_device(int d, int64_t now_us) {
  Device& dev = devices_[d];
  dev.last_check_us = now_us;
  for (auto& c : channels_) {
    if (c.device != d) continue;
    const std::string path = devices_dir() + "/" + dev.node + "/in_" + c.channel + "_raw";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      dev.last_search_us = now_us;
      detach_device(d, path + " is gone");
      return;
    }
    if (st.st_ino != c.file_ino || st.st_dev != c.file_dev) {
      dev.last_search_us = now_us;
      detach_device(d, path + " was replaced");
      return;
    }
  }
}

void IioCard::search_device(int d, int64_t now_us) {
  Device& dev = devices_[d];
  if (!due(dev.last_search_us, now_us)) return;
  dev.last_search_us = now_us;
  const std::string& key = !dev.label.empty()  ? dev.label
                           : !dev.name.empty() ? dev.name
                                               : dev.query;
  // Nodes the card's other devices hold are not this one.
  auto found = find_nodes(devices_dir(), key);
  std::erase_if(found, [this](const NodeInfo& n) {
    for (auto& other : devices_)
      if (other.node == n.node) return true;
    return false;
  });
  if (found.size() != 1) return;
  std::string why;
  if (!attach_device(d, found[0].node, &why)) return;  // not all there yet: tried again later
  dev.last_check_us = now_us;
  log("IIO device " + dev.query + " is back as " + found[0].node);
}

std::optional<int64_t> IioCard::read_raw(Channel& c, bool* gone) {
  char buf[32];
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n;
    do {
      n = options_.pread_fn(c.fd.get(), buf, sizeof buf - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == ENODEV) {
        *gone = true;
        return std::nullopt;
      }
      if (errno == EBUSY || errno == EAGAIN || errno == EIO) continue;
      return std::nullopt;
    }
    buf[n] = '\0';
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(buf, &end, 10);
    if (end != buf && errno == 0 && (*end == '\n' || *end == '\0')) return v;
  }
  return std::nullopt;
}

std::optional<uint8_t> IioCard::read(int channel, int64_t now_us) {
  Channel& c = channels_[channel & 15];
  if (c.device < 0) return 0;  // no source
  const int d = c.device;
  if (devices_[d].node.empty()) search_device(d, now_us);
  if (!devices_[d].node.empty() && due(devices_[d].last_check_us, now_us)) check_device(d, now_us);
  if (devices_[d].node.empty()) {
    ++c.errors;
    return std::nullopt;
  }
  bool gone = false;
  std::optional<int64_t> raw = read_raw(c, &gone);
  if (!raw) {
    ++c.errors;
    if (gone) {
      devices_[d].last_search_us = now_us;
      detach_device(d, "no such device");
    }
    return std::nullopt;
  }
  c.last_raw = raw;
  return convert_raw(c.conv, *raw);
}

std::string IioCard::device_node(int channel) const {
  const Channel& c = channels_[channel & 15];
  return c.device < 0 ? "" : devices_[c.device].node;
}

uint64_t IioCard::read_errors(int channel) const {
  return channels_[channel & 15].errors;
}

uint64_t IioCard::disappearances(int channel) const {
  const Channel& c = channels_[channel & 15];
  return c.device < 0 ? 0 : devices_[c.device].disappearances;
}

std::vector<contract::Span> IioCard::spans() const {
  // Known with --range only: then every channel with a source maps its
  // span onto 0-255; one without reads 0, the span's low end.
  if (!options_.range_lo || !options_.range_hi) return {};
  std::vector<contract::Span> out;
  for (const Channel& c : channels_) {
    if (c.device >= 0 && c.conv.mode != IioConversion::kRange) return {};
    out.push_back(c.device >= 0 ? contract::Span{c.conv.lo_v, c.conv.hi_v}
                                : contract::Span{*options_.range_lo, *options_.range_hi});
  }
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
    const Device& d = devices_[c.device];
    std::snprintf(head, sizeof head, "ch%02d ", i);
    s += head + d.query + "/" + c.channel + " (" + (d.node.empty() ? "gone" : d.node) + "), " +
         c.conv.text + ", last " +
         (c.last_raw ? std::to_string(*c.last_raw) + " -> " +
                           std::to_string(convert_raw(c.conv, *c.last_raw))
                     : std::string("none")) +
         ", " + std::to_string(c.errors) + " read errors, " + std::to_string(d.disappearances) +
         " disappearances\n";
  }
  return s + Card::status_detail();
}

}  // namespace tivand
