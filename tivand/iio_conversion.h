// How an IIO channel's value becomes the card's 8 bits, worked out from the
// channel's attributes and the options: a range in volts through its scale
// and offset, or its full scale.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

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

// A decimal as the IIO core prints a value ("-12.5", "1234.567000", "25"),
// in billionths; false with EINVAL, or EOVERFLOW beyond 999999999.
bool parse_decimal(const char* text, int64_t* out, int* err);

}  // namespace tivand
