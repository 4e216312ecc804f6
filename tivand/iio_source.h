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

// How a channel's value becomes 0-255. A raw value of a known signed N-bit
// type is first read modulo 2^N (a code the driver did not sign-extend,
// 1023 of a 10-bit -1, reads -1).
struct IioConversion {
  // kRange: (raw + offset) x scale gives milli-units (mV), or a processed
  // value is one, mapped linearly from range.lo..range.hi units onto 0..255.
  // kFullScale: raw + offset over the raw range of its type; a channel whose
  // values can be negative maps -full..+full onto 0..255 (0 at 128), any
  // other 0..full.
  enum Mode { kRange, kFullScale } mode = kFullScale;
  double scale = 1.0, offset = 0.0;
  IioRange range;
  int bits = 0;  // the raw type's real bits, 0 when not known
  bool is_signed = false;
  bool bipolar = false;
  double full = 1.0;
  bool processed = false;  // values in billionths of milli-units
  // kFullScale of a chip without a scale given a range: the range is what
  // the full scale spans.
  bool range_spans_full_scale = false;
  bool knows_units() const { return mode == kRange || range_spans_full_scale; }
  std::string text;  // for the status
};

// The 8-bit value of a channel's value: clamped, rounded to nearest.
uint8_t convert_raw(const IioConversion& c, int64_t raw);

// A value in units (volts) where they are known (knows_units()).
double value_units(const IioConversion& c, int64_t raw);

// A value as the channel's file gave it: "-5", "1234.567".
std::string value_text(const IioConversion& c, int64_t value);

// "%g" that keeps whole numbers whole: -8388608, 0.125, 3.22265625.
std::string number_text(double v);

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
