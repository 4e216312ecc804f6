/*
 * Builds a card from its spec and reads its channels one at a time as 8-bit values. Opening parses
 * the items, finds their devices, expands them to channels and only then attaches the devices,
 * since attaching opens the sources of the channels already in place. Each read first settles
 * whether the device is present, then reads the raw value and converts it. An empty node marks a
 * device as gone, for all the channels that share it.
 */
#include "tivand/iio_card.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "contract/mono_clock.h"
#include "tivand/once_a_second.h"

namespace tivand {

namespace {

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
// In microseconds, 0.1 s: a read that fails after 300 us is tried again, one that fails after 2 s
// (2000000) is not.
constexpr int64_t kSlowFailureUs = 100000;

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
  // The constructor is private, so make_unique cannot reach it.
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
  // Checked before the move below, which would otherwise write past the end of the fixed channels_
  // array.
  if (channels.size() > kCardChannels) {
    *why = "card iio:" + spec + " names " + std::to_string(channels.size()) +
           " channels; the card has 16";
    return nullptr;
  }
  // Channels beyond those named keep device -1 and read as 0.
  std::move(channels.begin(), channels.end(), card->channels_);
  for (size_t d = 0; d < card->devices_.size(); ++d)
    if (!card->attach_device(static_cast<int>(d), nodes[d], why)) return nullptr;
  return card;
}

// last_raw is left alone, so the last good reading outlives a failure.
void IioCard::fail(Channel& c, int err) {
  ++c.errors;
  c.last_errno = err;
  c.failing = true;
}

std::optional<uint8_t> IioCard::read(int channel, int64_t now_us) {
  // The mask keeps the index in 0 to 15: 17 reads channel 1.
  Channel& c = channels_[channel & 15];
  if (c.device < 0) return 0;  // no source
  const int d = c.device;
  // A device found again here is read in this same call.
  if (devices_[d].node.empty()) search_device(d, now_us);
  if (!devices_[d].node.empty() && once_a_second_due(devices_[d].last_check_us, now_us))
    check_device(d, now_us);
  // Tested again because check_device may just have let the device go.
  if (devices_[d].node.empty()) {
    fail(c, ENODEV);
    return std::nullopt;
  }
  IioSource& source = *c.source;
  // Without a scale a raw value means nothing; the error that took the conversion away is told
  // again, or EINVAL where none was recorded.
  if (!source.has_conversion()) {
    fail(c, c.last_errno ? c.last_errno : EINVAL);
    return std::nullopt;
  }
  int err = 0;
  const int64_t start = contract::mono_us();
  std::optional<int64_t> raw = source.read_raw(options_.pread_fn, &err);
  if (!raw && transient(err) && contract::mono_us() - start <= kSlowFailureUs)
    raw = source.read_raw(options_.pread_fn, &err);
  // Such a source's scale belongs to the channel read last, so it is fetched right after the raw
  // value; if that fails, the value is dropped rather than converted with another channel's gain.
  if (raw && source.per_read() && !source.refresh(node_dir(devices_[d].node), c.conversion, &err))
    raw.reset();
  if (!raw) {
    fail(c, err);
    if (err == ENODEV) {
      // The device has only just vanished, so the first search for it waits its second.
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

}  // namespace tivand
