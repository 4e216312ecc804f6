// One IIO input channel as a source of the card's readings: its value file,
// kept open and read with one pread, and the conversion of a raw value to
// 8 bits, worked out from the channel's attributes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "contract/unique_fd.h"
#include "tivand/iio_conversion.h"
#include "tivand/iio_device.h"

namespace tivand {

using PreadFn = ssize_t (*)(int fd, void* buf, size_t count, off_t offset);

class IioSource {
 public:
  explicit IioSource(IioChannel channel) : channel_(std::move(channel)) {}
  const IioChannel& channel() const { return channel_; }
  // The value file: in_X_raw, or in_X_input for a processed channel.
  std::string file_name() const;

  // Opens the value file in `node_dir` and works the conversion out; false
  // with the reason and errno.
  bool open(const std::string& node_dir, const IioConversionOptions& asked, std::string* why,
            int* err);
  void close();
  bool is_open() const { return fd_.valid(); }
  // Whether `path` still names the open file.
  bool same_file(const std::string& path) const;
  // Works the conversion out again, since a scale or an offset may change
  // while the driver runs (a gain set through in_voltageY_scale); false with
  // errno, and then the source has no conversion until one succeeds.
  bool refresh(const std::string& node_dir, const IioConversionOptions& asked, int* err);
  bool has_conversion() const { return has_conversion_; }
  const IioConversion& conversion() const { return conv_; }

  // One value read from the open file: an integer in decimal and nothing
  // more, or for a processed channel a decimal (1234.567000, as the IIO core
  // prints a value with a fraction) in billionths. Nullopt with errno: the
  // read's own (ENODEV once the device is gone), EOVERFLOW for a value too
  // long to be one, EINVAL for text that is not a number.
  std::optional<int64_t> read_raw(PreadFn pread_fn, int* err) const;
  uint8_t convert(int64_t raw) const { return convert_raw(conv_, raw); }
  // Whether the conversion is worked out again after each read: a scale
  // shared by the channels that the driver sets to the gain of the channel
  // read last (hx711).
  bool per_read() const { return per_read_; }
  void set_per_read(bool on) { per_read_ = on; }

 private:
  IioChannel channel_;
  contract::UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  IioConversion conv_;
  bool has_conversion_ = false;
  bool per_read_ = false;
};

}  // namespace tivand
