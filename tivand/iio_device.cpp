/*
 * Finds IIO devices and their channels from the names and links in sysfs. list_iio_devices reads
 * an IioIdentity for each node; answers_to compares one with what was asked for, key_for picks the
 * trait to remember it by, and IioKey::matches tests identities against that key. The node number
 * is no part of a key, so a device that comes back under another number can still match.
 * list_channels turns one device's file names into channel ids through parse_channel_id. Files and
 * folders that cannot be read give empty strings and lists, not errors.
 */
#include "tivand/iio_device.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include "tivand/parse.h"
#include "tivand/sysfs_file.h"

namespace tivand {

namespace {

constexpr const char kNodePrefix[] = "iio:device";

// The number N of "iio:deviceN", or -1.
int node_number(const std::string& node) {
  const size_t n = sizeof kNodePrefix - 1;
  int v;
  // A node shorter than the prefix already fails the comparison, so substr is not reached with a
  // start past its end.
  if (node.compare(0, n, kNodePrefix) != 0 || !parse_digits(node.substr(n), 6, &v)) return -1;
  return v;
}

// The path with every link resolved, or empty when it does not exist.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// `path` less the folder `base` ("/a/b/c" under "/a": "/b/c"), or empty when
// it does not lie under it.
std::string under(const std::string& path, const std::string& base) {
  // The character after the base must be a slash, or "/a/bc" would pass as lying under "/a/b".
  if (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0 ||
      path[base.size()] != '/')
    return "";
  return path.substr(base.size());
}

std::string text_of(const std::string& path) {
  std::string s;
  int err;
  return read_small_file(path, &s, &err) ? s : std::string();
}

// The list has "." and ".." in it too and comes in no particular order; callers filter by prefix
// and sort for themselves.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) out.emplace_back(e->d_name);
  closedir(d);
  return out;
}

bool lower_word(const std::string& s, size_t* pos, std::string* out) {
  size_t start = *pos;
  while (*pos < s.size() && s[*pos] >= 'a' && s[*pos] <= 'z') ++*pos;
  *out = s.substr(start, *pos - start);
  return *pos > start;
}

// The channel types of the kernel's IIO core, as its attributes name them.
bool iio_type(const std::string& t) {
  static const std::string kTypes =
      " voltage current power accel anglvel magn illuminance intensity proximity temp incli rot"
      " angl capacitance altvoltage cct pressure humidityrelative activity steps energy distance"
      " velocity concentration resistance ph uvindex electricalconductivity count index gravity"
      " positionrelative phase massconcentration deltaangl deltavelocity colortemp chromaticity"
      " attention ";
  // The spaces around the word make it match whole names only, so "volt" is not found inside
  // "voltage".
  return !t.empty() && kTypes.find(" " + t + " ") != std::string::npos;
}

bool number(const std::string& s, size_t* pos, int* out) {
  size_t start = *pos;
  while (*pos < s.size() && std::isdigit(static_cast<unsigned char>(s[*pos]))) ++*pos;
  return *pos > start && parse_digits(s.substr(start, *pos - start), 5, out);
}

}  // namespace

std::string IioIdentity::describe() const {
  std::string s = node + " (" + (name.empty() ? "no name" : name);
  if (!bus_device.empty()) s += " on " + bus_device;
  if (!label.empty()) s += ", label " + label;
  return s + ")";
}

IioIdentity read_identity(const std::string& sysfs, const std::string& node) {
  const std::string dir = sysfs + "/bus/iio/devices/" + node;
  IioIdentity id;
  id.node = node;
  id.name = text_of(dir + "/name");
  id.label = text_of(dir + "/label");
  // bus/iio/devices/iio:deviceN links to devices/.../BUSDEVICE/iio:deviceN.
  const std::string real = resolved(dir);
  // For a link to SYSFS/devices/platform/spi0/spi0.0/iio:device0, cutting the last part leaves
  // device_path "/platform/spi0/spi0.0" and bus_device "spi0.0". A node that does not exist
  // resolves to an empty path and leaves both empty.
  const size_t slash = real.rfind('/');
  if (slash != std::string::npos) {
    id.device_path = under(real.substr(0, slash), resolved(sysfs + "/devices"));
    if (!id.device_path.empty())
      id.bus_device = id.device_path.substr(id.device_path.rfind('/') + 1);
  }
  if (const std::string of = resolved(dir + "/of_node"); !of.empty()) {
    id.of_node = under(of, resolved(sysfs + "/firmware/devicetree/base"));
    // A node outside the usual device-tree base keeps its full path, so it can still be told from
    // others.
    if (id.of_node.empty()) id.of_node = of;
  }
  return id;
}

std::vector<IioIdentity> list_iio_devices(const std::string& sysfs) {
  std::vector<IioIdentity> out;
  for (auto& e : entries(sysfs + "/bus/iio/devices"))
    if (node_number(e) >= 0) out.push_back(read_identity(sysfs, e));
  // Sorted by number, since as text iio:device10 would come before iio:device2.
  std::sort(out.begin(), out.end(), [](const IioIdentity& a, const IioIdentity& b) {
    return node_number(a.node) < node_number(b.node);
  });
  return out;
}

bool answers_to(const IioIdentity& id, const std::string& q) {
  // Traits a device lacks are empty strings, so an empty query would match nearly any device.
  if (q.empty()) return false;
  return id.node == q || id.bus_device == q || id.of_node == q || id.label == q || id.name == q;
}

// A label or device-tree node that the user named is kept as the key. Otherwise the bus path comes
// first, since it tells two chips of the same name apart: asking for "mcp3008" yields the path of
// the one chosen. The name alone is the last resort.
IioKey key_for(const IioIdentity& id, const std::string& query) {
  IioKey k;
  k.name = id.name;
  if (!id.label.empty() && query == id.label) {
    k.kind = IioKey::kLabel;
    k.value = id.label;
  } else if (!id.of_node.empty() && query == id.of_node) {
    k.kind = IioKey::kOfNode;
    k.value = id.of_node;
  } else if (!id.device_path.empty()) {
    k.kind = IioKey::kBusDevice;
    k.value = id.device_path;
  } else if (!id.of_node.empty()) {
    k.kind = IioKey::kOfNode;
    k.value = id.of_node;
  } else if (!id.label.empty()) {
    k.kind = IioKey::kLabel;
    k.value = id.label;
  } else {
    k.kind = IioKey::kName;
    k.value = id.name;
  }
  return k;
}

bool IioKey::matches(const IioIdentity& id) const {
  // The name must agree whatever the kind, so a different chip at the same bus path is not taken
  // for the old one.
  if (id.name != name) return false;
  switch (kind) {
    case kBusDevice:
      return id.device_path == value;
    case kOfNode:
      return id.of_node == value;
    case kLabel:
      return id.label == value;
    case kName:
      break;
  }
  return true;
}

std::string IioKey::describe() const {
  switch (kind) {
    case kBusDevice:
      // Shows only the last part of the path, "spi0.0" of "/platform/spi0/spi0.0"; matches()
      // compares all of it.
      return "bus device " + value.substr(value.rfind('/') + 1);
    case kOfNode:
      return "device-tree node " + value;
    case kLabel:
      return "label " + value;
    case kName:
      break;
  }
  return "name " + value;
}

// A differential pair of one index with itself has no voltage between its ends to measure, so it
// is left out like a shorted channel.
bool IioChannelId::is_input() const {
  return type == "voltage" && ext != "shorted" && !(differential() && index == index2);
}

std::string IioChannelId::text() const {
  std::string s = indexed() ? type + std::to_string(index) : type;
  if (differential()) s += "-" + type + std::to_string(index2);
  if (!ext.empty()) s += "_" + ext;
  return s;
}

// Ordered from the channel's own attribute to the widest shared one, because find_attr takes the
// first that exists. For voltage0-voltage1 and "scale", the forms after its own are
// in_voltage-voltage_scale, in_scale and scale. The by-type form is left out where it equals the
// first, as it can for a channel without an index.
std::vector<std::string> IioChannelId::attr_forms(const std::string& info) const {
  std::vector<std::string> forms = {attr(info)};
  const std::string by_type = "in_" + type + (differential() ? "-" + type : "") + "_" + info;
  if (by_type != forms[0]) forms.push_back(by_type);
  forms.push_back("in_" + info);
  forms.push_back(info);
  return forms;
}

bool parse_channel_id(const std::string& text, IioChannelId* out) {
  IioChannelId id;
  size_t pos = 0;
  if (!lower_word(text, &pos, &id.type) || !iio_type(id.type)) return false;
  // A type with no number, as in "temp" or "accel_x", is a channel without an index, marked -1;
  // anything else after the type must be a number.
  if (pos == text.size() || text[pos] == '_') {
    id.index = -1;
  } else if (!number(text, &pos, &id.index)) {
    return false;
  }
  if (id.indexed() && pos < text.size() && text[pos] == '-') {
    ++pos;
    std::string type2;
    // Both halves of a differential pair must be of one type: "voltage0-voltage1" passes,
    // "voltage0-current1" does not.
    if (!lower_word(text, &pos, &type2) || type2 != id.type || !number(text, &pos, &id.index2))
      return false;
  }
  if (pos < text.size()) {
    if (text[pos] != '_' || pos + 1 == text.size()) return false;
    id.ext = text.substr(pos + 1);
    if (id.ext.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
      return false;
  }
  *out = id;
  return true;
}

std::vector<IioChannel> list_channels(const std::string& node_dir) {
  std::vector<IioChannel> out;
  // A channel with both a _raw and an _input file is listed once. Whichever file comes first, one
  // _raw is enough to clear processed, so folder order does not matter.
  auto add = [&](const IioChannelId& id, bool processed) {
    for (auto& c : out)
      if (c.id.text() == id.text()) {
        c.processed = c.processed && processed;  // raw counts win
        return;
      }
    out.push_back({id, processed});
  };
  for (auto& e : entries(node_dir)) {
    if (e.compare(0, 3, "in_") != 0) continue;
    for (const char* suffix : {"_raw", "_input"}) {
      const size_t n = std::char_traits<char>::length(suffix);
      // Something must be left between "in_" and the suffix. Of "in_voltage0_raw", 15 characters,
      // the 8 after the prefix remain: "voltage0".
      if (e.size() <= 3 + n || e.compare(e.size() - n, n, suffix) != 0) continue;
      IioChannelId id;
      if (!parse_channel_id(e.substr(3, e.size() - 3 - n), &id)) continue;
      // Other values of a channel whose names end the same way.
      if (id.ext == "mean" || id.ext == "peak" || id.ext == "quadrature_correction") continue;
      // The suffix length tells the kinds apart: "_input" has 6 characters, "_raw" has 4.
      add(id, n == 6);
    }
  }
  std::sort(out.begin(), out.end(), [](const IioChannel& a, const IioChannel& b) {
    return std::tie(a.id.type, a.id.index, a.id.index2, a.id.ext) <
           std::tie(b.id.type, b.id.index, b.id.index2, b.id.ext);
  });
  return out;
}

}  // namespace tivand
