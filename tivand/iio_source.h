// One IIO input channel as a source of the card's readings: its value file,
// kept open and read with one pread, and the conversion of a raw value to
// 8 bits, worked out from the channel's attributes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "contract/unique_fd.h"
#include "tivand/iio_device.h"

namespace tivand {

// A span of the channel's unit (volts for voltage), LO below HI.
struct IioRange {
  double lo = 0, hi = 0;
};

// "LO:HI"; false with the reason for a malformed or absurd one (not finite,
// beyond a million either way, or narrower than a nano-unit).
bool parse_range(const std::string& text, IioRange* range, std::string* why);

// The resolution --bits gives: "N" (unsigned, 1-32) or "sN" (signed, 2-32).
struct IioBits {
  int bits = 0;  // 0: not given
  bool is_signed = false;
};
bool parse_bits(const std::string& text, IioBits* bits);

// What the options ask of a channel's conversion: a range, else a
// resolution, else the channel's own scan element type.
struct IioConversionOptions {
  std::optional<IioRange> range;
  IioBits bits;
};

// How a channel's value becomes 0-255.
struct IioConversion {
  // kRange: (raw + offset) x scale gives milli-units (mV), or a processed
  // value is one, mapped linearly from range.lo..range.hi units onto 0..255.
  // kFullScale: raw counts 0..2^bits-1 (unsigned) or 0..2^(bits-1)-1
  // (signed; negatives read 0) onto 0..255.
  enum Mode { kRange, kFullScale } mode = kFullScale;
  double scale = 1.0, offset = 0.0;
  IioRange range;
  int bits = 8;
  bool is_signed = false;
  std::string text;  // for the status
};

// The 8-bit value of a raw reading: clamped, rounded to nearest.
uint8_t convert_raw(const IioConversion& c, int64_t raw);

// A scan element type, "be:s12/16>>4": sign and real bits.
bool parse_iio_type(const std::string& text, bool* is_signed, int* bits);

// The conversion of a channel of the device in `node_dir`, from its
// attributes as they are now. False with the reason and the failing file's
// errno (EINVAL for a file that does not hold what it should).
bool build_conversion(const std::string& node_dir, const IioChannel& channel,
                      const IioConversionOptions& asked, IioConversion* c, std::string* why,
                      int* err);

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
  // more. Nullopt with errno: the read's own (ENODEV once the device is
  // gone), EOVERFLOW for a value too long to be one, EINVAL for text that is
  // not a number.
  std::optional<int64_t> read_raw(PreadFn pread_fn, int* err) const;
  uint8_t convert(int64_t raw) const { return convert_raw(conv_, raw); }

 private:
  IioChannel channel_;
  contract::UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  IioConversion conv_;
  bool has_conversion_ = false;
};

}  // namespace tivand
