// A card on Linux Industrial I/O ADCs, read through sysfs: each card channel
// is one voltage channel (single-ended or differential) of an IIO device,
// its raw value converted to the card's 8 bits.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/unique_fd.h"
#include "tivand/card.h"

namespace tivand {

// How a channel's raw value becomes 0-255.
struct IioConversion {
  // kRange: (raw + offset) x scale gives millivolts, mapped linearly from
  // lo_v..hi_v volts onto 0..255. kFullScale: raw counts 0..2^bits-1
  // (unsigned) or 0..2^(bits-1)-1 (signed; negatives read 0) onto 0..255.
  enum Mode { kRange, kFullScale } mode = kFullScale;
  double scale_mv = 1.0, offset = 0.0, lo_v = 0.0, hi_v = 0.0;
  int bits = 8;
  bool is_signed = false;
  std::string text;  // for the status
};

// The 8-bit value of a raw reading: clamped, rounded to nearest.
uint8_t convert_raw(const IioConversion& c, int64_t raw);

// A scan element type, "be:s12/16>>4": sign and real bits.
bool parse_iio_type(const std::string& text, bool* is_signed, int* bits);

struct IioOptions {
  std::string sysfs = "/sys";                // the root the devices are found under
  std::optional<double> range_lo, range_hi;  // --range, volts
  int bits = 0;                              // --bits: for channels with no scan element type
  // The read of a raw file; tests put a failing one in its place.
  ssize_t (*pread_fn)(int fd, void* buf, size_t count, off_t offset) = nullptr;
  // Where a device's disappearance and return are told (standard error).
  std::function<void(const std::string&)> log;
};

class IioCard : public Card {
 public:
  // `spec` is what follows "iio:": DEV, or SRC,SRC,... with SRC DEV/voltageY
  // or DEV/voltageY-voltageZ. Null with the reason when a device, a channel
  // or a channel's conversion cannot be had.
  static std::unique_ptr<IioCard> open(const std::string& spec, const IioOptions& options,
                                       TriggerMode trigger, std::string* why);
  IioCard(const IioCard&) = delete;
  IioCard& operator=(const IioCard&) = delete;

  std::optional<uint8_t> read(int channel, int64_t now_us) override;
  bool trigger_on(int64_t now_us) override { return trigger_state(trigger_, now_us); }
  std::string describe() const override { return "iio:" + spec_; }
  TriggerMode trigger_mode() const override { return trigger_; }
  std::string status_detail() const override;
  std::vector<contract::Span> spans() const override;

  // For the tests: where a card channel's device is now ("iio:device3"),
  // empty while it is gone or for a channel without a source.
  std::string device_node(int channel) const;
  uint64_t read_errors(int channel) const;
  uint64_t disappearances(int channel) const;

 protected:
  void change_trigger(TriggerMode mode) override { trigger_ = mode; }

 private:
  struct Device {
    std::string query;        // as given: a name, a label or iio:deviceN
    std::string name, label;  // read at load; the device is found again by these
    std::string node;         // iio:deviceN while present, else empty
    int64_t last_check_us = 0, last_search_us = 0;
    uint64_t disappearances = 0;
  };
  struct Channel {
    int device = -1;      // -1: no source; reads 0
    std::string channel;  // voltage0, voltage0-voltage1
    contract::UniqueFd fd;
    dev_t file_dev = 0;
    ino_t file_ino = 0;
    IioConversion conv;
    std::optional<int64_t> last_raw;  // its 8-bit value: convert_raw(conv, *last_raw)
    uint64_t errors = 0;
  };

  IioCard(std::string spec, IioOptions options, TriggerMode trigger);
  std::string devices_dir() const;
  bool open_channel(Channel& c, const std::string& node, std::string* why);
  bool attach_device(int d, const std::string& node, std::string* why);
  void detach_device(int d, const std::string& reason);
  void check_device(int d, int64_t now_us);
  void search_device(int d, int64_t now_us);
  std::optional<int64_t> read_raw(Channel& c, bool* gone);
  void log(const std::string& line) const;

  std::string spec_;
  IioOptions options_;
  TriggerMode trigger_;
  std::vector<Device> devices_;
  Channel channels_[16];
};

}  // namespace tivand
