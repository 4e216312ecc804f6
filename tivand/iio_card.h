// A card on Linux Industrial I/O ADCs, read through sysfs: each card channel
// is one input channel (single-ended, differential or processed) of an IIO
// device, its value converted to the card's 8 bits.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tivand/card.h"
#include "tivand/iio_channel_status.h"
#include "tivand/iio_device.h"
#include "tivand/iio_source.h"

namespace tivand {

struct IioOptions {
  std::string sysfs = "/sys";     // the root the devices are found under
  std::optional<IioRange> range;  // --range: for channels without a range of their own
  IioBits bits;                   // --bits: in place of the channels' scan element types
  // The read of a value file; tests put a failing one in its place.
  PreadFn pread_fn = nullptr;
  // Where a device's disappearance and return are told (standard error).
  std::function<void(const std::string&)> log;
};

class IioCard : public Card {
 public:
  // `spec` is what follows "iio:": SRC,SRC,... each DEV (its input channels
  // in turn), DEV/CHANNEL (voltage0, voltage0-voltage1, voltage0_vccint,
  // current3, voltage, temp), either with @LO:HI for a range of its own. DEV is a device's
  // bus device, label, device-tree node, name or iio:deviceN. Null with the
  // reason when a device, a channel or a channel's conversion cannot be had.
  static std::unique_ptr<IioCard> open(const std::string& spec, const IioOptions& options,
                                       TriggerMode trigger, std::string* why);
  IioCard(const IioCard&) = delete;
  IioCard& operator=(const IioCard&) = delete;

  std::optional<uint8_t> read(int channel, int64_t now_us) override;
  std::string describe() const override { return "iio:" + spec_; }
  std::string status_detail() const override;
  ChannelHealth channel_health(int channel) const override;
  std::vector<contract::Span> spans() const override;
  // A channel's figures, as its line in status_detail() tells them.
  IioChannelStatus channel_status(int channel) const;

  // Where a card channel's device is now ("iio:device3"), empty while it is
  // gone or for a channel without a source. Acquisition opens the card an
  // item at a time and asks just after: the channels an item gives are those
  // with a node, and items whose nodes are the same are one chip, however
  // they name it (one worker reads them). The tests see by it which device a
  // channel was found at, and that a gone one is let go.
  std::string device_node(int channel) const;
  // For the tests: a channel's failed reads, its last error and how often
  // its device went away.
  uint64_t read_errors(int channel) const;
  int last_errno(int channel) const;
  uint64_t disappearances(int channel) const;

 private:
  struct Device {
    std::string query;  // as given
    IioKey key;         // what finds it again
    std::string node;   // iio:deviceN while present, else empty
    int64_t last_check_us = 0, last_search_us = 0;
    uint64_t disappearances = 0;
  };
  struct Channel {
    int device = -1;  // -1: no source; reads 0
    std::optional<IioSource> source;
    IioConversionOptions conversion;
    std::optional<int64_t> last_raw;  // its 8-bit value: source->convert(*last_raw)
    uint64_t errors = 0;
    int last_errno = 0;
    bool failing = false;  // the last read gave no reading
  };
  // One item of the card's spec, taken apart.
  struct Item {
    std::string text, device, channel;  // channel empty: the whole device
    std::optional<IioRange> range;
  };

  IioCard(std::string spec, IioOptions options, TriggerMode trigger);
  std::string devices_dir() const;
  std::string node_dir(const std::string& node) const;
  bool parse_items(std::vector<Item>* items, std::string* why) const;
  int find_device(const std::string& query, std::vector<std::string>* nodes, std::string* why);
  bool expand_item(const Item& item, int device, const std::string& node, std::vector<Channel>* out,
                   std::string* why) const;
  bool attach_device(int d, const std::string& node, std::string* why);
  void detach_device(int d, const std::string& reason);
  void check_device(int d, int64_t now_us);
  void search_device(int d, int64_t now_us);
  void fail(Channel& c, int err);
  void log(const std::string& line) const;

  static constexpr size_t kCardChannels = 16;

  std::string spec_;
  IioOptions options_;
  std::vector<Device> devices_;
  Channel channels_[kCardChannels];
};

}  // namespace tivand
