// An IIO card's devices going and coming back: checked once a second while
// present, looked for once a second while gone.
#include <sys/stat.h>

#include "tivand/iio_card.h"
#include "tivand/once_a_second.h"

namespace tivand {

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

}  // namespace tivand
