/*
 * Works out how a channel's reading becomes 8 bits, then applies it. build_conversion reads the
 * device's attributes into an IioConversion; convert_raw, value_units and value_text afterwards
 * need only that record and the integer value, no files. With a range, a raw channel goes through
 * its scale, or over its full scale where the chip has none; without a range the full scale alone
 * decides. The build steps fail alike, with false, a reason and an errno, and ENOENT marks an
 * absent attribute, which some callers accept. Processed values are held in billionths, the form
 * parse_decimal yields.
 */
#include "tivand/iio_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tivand/parse.h"
#include "tivand/sysfs_file.h"

namespace tivand {

namespace {

// A range beyond this many units either way is a typing mistake.
constexpr double kMaxRange = 1e6;
constexpr double kMinSpan = 1e-9;

std::string fmt(double v) {
  return number_text(v);
}

// The unit of a channel's values and its thousandth, in which the kernel
// gives them.
std::string unit(const std::string& type, bool milli) {
  const char* base = type == "voltage"   ? "V"
                     : type == "current" ? "A"
                     : type == "power"   ? "W"
                     : type == "temp"    ? "degC"
                                         : nullptr;
  if (!base) return milli ? "milli-units" : "units";
  std::string u = milli ? "m" : "";
  u += base;
  return u;
}

// The first of the attribute's forms the device has: its text and its name.
// False with err ENOENT when it has none, or the error of the one it has.
bool find_attr(const std::string& dir, const IioChannelId& id, const std::string& info,
               std::string* text, std::string* file, int* err, std::string* tried) {
  for (auto& name : id.attr_forms(info)) {
    const std::string path = dir + "/" + name;
    if (tried) *tried += (tried->empty() ? "" : ", ") + name;
    if (read_small_file(path, text, err)) {
      *file = path;
      return true;
    }
    // A form that exists but cannot be read ends the search, so that a more general one does not
    // silently stand in for it. Callers tell this from plain absence by file, which is set here
    // and cleared when no form exists.
    if (*err != ENOENT) {
      *file = path;
      return false;
    }
  }
  *err = ENOENT;
  file->clear();
  return false;
}

// The channel's offset, in counts, where the driver gives one.
bool read_offset(const std::string& dir, const IioChannel& ch, IioConversion* c, std::string* why,
                 int* err) {
  std::string text, file;
  // Having no offset is fine: c->offset keeps its 0 and the result is true. err may then still
  // hold ENOENT, so it means something only after false.
  if (find_attr(dir, ch.id, "offset", &text, &file, err, nullptr)) {
    if (!parse_number(text, &c->offset)) {
      *err = EINVAL;
      *why = "bad offset \"" + text + "\" in " + file + " (a number of counts)";
      return false;
    }
  } else if (!file.empty()) {
    *why = "cannot read " + file + ": " + file_error_text(*err);
    return false;
  }
  return true;
}

// The raw values' type: --bits, else the scan element type. Without either,
// false with err ENOENT and no reason.
bool read_type(const std::string& dir, const IioChannel& ch, const IioBits& bits, IioConversion* c,
               std::string* origin, std::string* why, int* err) {
  // --bits wins over the device's own type, whose file is then not even opened.
  if (bits.bits > 0) {
    c->bits = bits.bits;
    c->is_signed = bits.is_signed;
    *origin = "--bits";
    return true;
  }
  const std::string type_file = dir + "/scan_elements/" + ch.id.attr("type");
  std::string text;
  if (!read_small_file(type_file, &text, err)) {
    // A missing type leaves why untouched: build_range goes on without one, and build_full_scale
    // writes its own reason.
    if (*err != ENOENT) *why = "cannot read " + type_file + ": " + file_error_text(*err);
    return false;
  }
  if (!parse_iio_type(text, &c->is_signed, &c->bits)) {
    *err = EINVAL;
    *why = "bad type \"" + text + "\" in " + type_file + " (like le:s12/16>>4)";
    return false;
  }
  *origin = "its type";
  return true;
}

bool build_full_scale(const std::string& dir, const IioChannel& ch, const IioBits& bits,
                      IioConversion* c, std::string* why, int* err);

// A chip without a scale (ads124s08: its reference is outside it): the
// range is what its full scale spans, so the readings are the full scale's
// and the range tells them in volts.
bool build_unscaled_range(const std::string& dir, const IioChannel& ch, const IioRange& range,
                          const IioBits& bits, const std::string& tried, IioConversion* c,
                          std::string* why, int* err) {
  std::string span = fmt(range.lo) + ".." + fmt(range.hi) + " " + unit(ch.id.type, false);
  if (!build_full_scale(dir, ch, bits, c, why, err)) {
    *why = "no scale for " + ch.id.text() + " (a range needs one, or a type or --bits for the " +
           "full scale it then spans): none of " + tried + " exists in " + dir;
    *err = ENOENT;
    return false;
  }
  // build_full_scale has replaced the kRange mode set by build_range with kFullScale, so
  // convert_raw works on counts alone and the range serves value_units. With -2.5..2.5 on a signed
  // type without offset, count 0 is halfway, 0 V.
  c->range = range;
  c->range_spans_full_scale = true;
  c->text += ", taken as " + span + " (no scale)";
  return true;
}

// Sets up kRange for a processed channel, which needs no attributes, or for a raw one with a
// scale. With scale 4.8828125, no offset and range 0:5, raw 512 is 2500 mV, or 2.5 V, half the
// range, and becomes 128.
bool build_range(const std::string& dir, const IioChannel& ch, const IioRange& range,
                 const IioBits& bits, IioConversion* c, std::string* why, int* err) {
  const std::string& type = ch.id.type;
  c->mode = IioConversion::kRange;
  c->range = range;
  const std::string span = fmt(range.lo) + ".." + fmt(range.hi) + " " + unit(type, false);
  if (ch.processed) {
    c->text = "input " + unit(type, true) + ", " + span;
    return true;
  }
  std::string text, file, tried;
  if (!find_attr(dir, ch.id, "scale", &text, &file, err, &tried)) {
    if (file.empty()) return build_unscaled_range(dir, ch, range, bits, tried, c, why, err);
    *why = "cannot read " + file + ": " + file_error_text(*err);
    return false;
  }
  // A scale of 0 would give the same value for all readings, so it is refused like text that is no
  // number.
  if (!parse_number(text, &c->scale) || c->scale == 0) {
    *err = EINVAL;
    *why = "bad scale \"" + text + "\" in " + file + " (a number of " + unit(type, true) +
           " per count)";
    return false;
  }
  if (!read_offset(dir, ch, c, why, err)) return false;
  // The type, where known, only tells how a signed code is read.
  std::string origin;
  // Without a type, bits stays 0 and counts() takes the raw value as it is. A type that is there
  // but unreadable or malformed still fails the build.
  if (!read_type(dir, ch, bits, c, &origin, why, err) && *err != ENOENT) return false;
  c->text =
      "(raw + " + fmt(c->offset) + ") x " + fmt(c->scale) + " " + unit(type, true) + ", " + span;
  if (c->bits > 0 && c->is_signed) c->text += ", raw " + std::to_string(c->bits) + "-bit signed";
  return true;
}

// Finds full, the count that lands on 255, from width, sign and offset. Unsigned 12-bit with
// offset -2048 spans -2048..2047, so it is bipolar with full 2048: raw 0 becomes 0 and raw 2048
// becomes 128.
bool build_full_scale(const std::string& dir, const IioChannel& ch, const IioBits& bits,
                      IioConversion* c, std::string* why, int* err) {
  const std::string name = ch.id.text();
  c->mode = IioConversion::kFullScale;
  if (ch.processed) {
    *err = EINVAL;
    *why = "channel " + name + " gives processed values only (in_" + name + "_input, in " +
           unit(ch.id.type, true) + "): give --range LO:HI or DEV/" + name + "@LO:HI";
    return false;
  }
  std::string origin;
  if (!read_type(dir, ch, bits, c, &origin, why, err)) {
    if (*err == ENOENT)
      *why = "cannot tell the full scale of " + name + ": " + dir + "/scan_elements/" +
             ch.id.attr("type") + " is missing; give --bits N (unsigned) or sN (signed), or " +
             "--range LO:HI";
    return false;
  }
  if (!read_offset(dir, ch, c, why, err)) return false;
  // The raw range of the type, plus the offset; a positive scale leaves the
  // ratio to the full scale as it is.
  const double lo = (c->is_signed ? -std::ldexp(1.0, c->bits - 1) : 0.0) + c->offset;
  const double hi =
      (c->is_signed ? std::ldexp(1.0, c->bits - 1) : std::ldexp(1.0, c->bits)) - 1 + c->offset;
  // A differential channel counts as bipolar even when its type is unsigned. The larger side then
  // sets full, so both ends fit: signed 12-bit runs from -2048 to 2047 and gets 2048.
  c->bipolar = lo < 0 || ch.id.differential();
  c->full = c->bipolar ? std::max(-lo, hi) : hi;
  // Written as a negation so that NaN fails too; convert_raw and value_units divide by full, which
  // must stay above 0.
  if (!(c->full > 0)) {
    *err = EINVAL;
    *why = "offset " + fmt(c->offset) + " of " + name + " leaves its " + std::to_string(c->bits) +
           "-bit values no range";
    return false;
  }
  c->text = std::to_string(c->bits) + "-bit " + (c->is_signed ? "signed" : "unsigned") + " (" +
            origin + ")" + (c->offset != 0 ? ", offset " + fmt(c->offset) : "") + ", " +
            (c->bipolar ? "-" + fmt(c->full) + ".." + fmt(c->full) + " onto 0..255, 0 at 128"
                        : "0.." + fmt(c->full) + " onto 0..255");
  return true;
}

// A code of a signed N-bit type, sign-extended from bit N-1.
int64_t signed_code(int64_t raw, int bits) {
  // Shifting a 64-bit one by 64 or more is undefined, so such widths return before the mask is
  // made.
  if (bits >= 64) return raw;
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  uint64_t u = static_cast<uint64_t>(raw) & mask;
  // With 12 bits, 4095 has bit 11 set, so the bits above are filled with ones and it reads -1;
  // 2047 has it clear and stays 2047.
  if (u >> (bits - 1)) u |= ~mask;
  return static_cast<int64_t>(u);
}

constexpr int64_t kBillion = 1'000'000'000;

}  // namespace

// Keeps the whole and fractional digits in integers, so no double rounds them: "-12.5" gives 12
// and 5, the 5 is padded to 500000000, and the result is -12500000000. The sign is applied last,
// since "-0.5" has a whole part of 0 that could not carry it.
bool parse_decimal(const char* s, int64_t* out, int* err) {
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  int64_t whole = 0, frac = 0;
  int digits = 0, frac_digits = 0;
  for (; *s >= '0' && *s <= '9'; ++s, ++digits) {
    // Nine whole digits at most, leading zeros included, keep the result below 10^18 and so within
    // int64_t.
    if (digits == 9) {
      *err = EOVERFLOW;
      return false;
    }
    whole = whole * 10 + (*s - '0');
  }
  if (*s == '.') {
    for (++s; *s >= '0' && *s <= '9'; ++s, ++frac_digits)
      if (frac_digits < 9) frac = frac * 10 + (*s - '0');
  }
  // At least one digit on either side of the point is needed, so ".5" and "5." pass and "." does
  // not. A single newline may end the text. Fractional digits past the ninth were counted but
  // dropped, not rounded.
  if (digits + frac_digits == 0 || !(*s == '\0' || (*s == '\n' && s[1] == '\0'))) {
    *err = EINVAL;
    return false;
  }
  for (int k = std::min(frac_digits, 9); k < 9; ++k) frac *= 10;
  *out = (negative ? -1 : 1) * (whole * kBillion + frac);
  return true;
}

bool parse_range(const std::string& text, IioRange* range, std::string* why) {
  // Searching from index 1 keeps LO from being empty, so ":5" finds no colon to split at.
  const size_t colon = text.empty() ? std::string::npos : text.find(':', 1);
  double lo = 0, hi = 0;
  if (colon == std::string::npos || !parse_number(text.substr(0, colon), &lo) ||
      !parse_number(text.substr(colon + 1), &hi) || !(lo < hi)) {
    *why = "bad range \"" + text + "\" (use LO:HI in volts, LO below HI, e.g. 0:5 or -10:10)";
    return false;
  }
  // convert_raw divides by hi - lo, so the ends must not lie too close together.
  if (std::fabs(lo) > kMaxRange || std::fabs(hi) > kMaxRange || hi - lo < kMinSpan) {
    *why =
        "range \"" + text + "\" is out of reason (each end within -1e6..1e6, at least 1e-9 apart)";
    return false;
  }
  range->lo = lo;
  range->hi = hi;
  return true;
}

// A signed width starts at 2, one bit for the sign and one for the value. out is written only once
// the text has passed.
bool parse_bits(const std::string& text, IioBits* out) {
  const bool is_signed = !text.empty() && text[0] == 's';
  int bits;
  if (!parse_digits(is_signed ? text.substr(1) : text, 2, &bits) || bits > 32 ||
      bits < (is_signed ? 2 : 1))
    return false;
  out->bits = bits;
  out->is_signed = is_signed;
  return true;
}

namespace {

// Raw counts plus the offset, or a processed value in milli-units.
double counts(const IioConversion& c, int64_t raw) {
  if (c.processed) return static_cast<double>(raw) / static_cast<double>(kBillion);
  // The sign is extended before the offset is added, since the offset applies to the signed count
  // and not to its bit pattern.
  return static_cast<double>(c.bits > 0 && c.is_signed ? signed_code(raw, c.bits) : raw) + c.offset;
}

}  // namespace

double value_units(const IioConversion& c, int64_t raw) {
  const double v = counts(c, raw);
  if (c.range_spans_full_scale) {
    const double f = c.bipolar ? (v + c.full) / (2 * c.full) : v / c.full;
    return c.range.lo + f * (c.range.hi - c.range.lo);
  }
  // A processed value skips the scale: 1234.567 mV is held as 1234567000000, counts() makes it
  // 1234.567, and this gives 1.234567 V.
  return (c.processed ? v : v * c.scale) / 1000.0;
}

uint8_t convert_raw(const IioConversion& c, int64_t raw) {
  double x;
  if (c.mode == IioConversion::kRange) {
    x = (value_units(c, raw) - c.range.lo) / (c.range.hi - c.range.lo) * 255.0;
  } else if (c.bipolar) {
    // Count 0 gives 127.5, which lround takes away from zero to 128.
    x = (counts(c, raw) + c.full) / (2 * c.full) * 255.0;
  } else {
    x = counts(c, raw) / c.full * 255.0;
  }
  if (!(x > 0)) return 0;  // NaN too
  // Both clamps come before the rounding, so the cast to uint8_t cannot wrap.
  if (x >= 255) return 255;
  return static_cast<uint8_t>(std::lround(x));
}

std::string value_text(const IioConversion& c, int64_t value) {
  if (!c.processed) return std::to_string(value);
  // Negating as unsigned also works for the lowest int64_t, whose magnitude the signed type cannot
  // hold.
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string s = (value < 0 ? "-" : "") + std::to_string(mag / kBillion);
  if (const uint64_t frac = mag % kBillion) {
    std::string f = std::to_string(frac);
    // 0.005 is held as 5000000, seven digits; two zeros in front make 005000000, and trimming the
    // end leaves 005. Without the padding it would print as 0.5.
    f.insert(0, 9 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s;
}

std::string number_text(double v) {
  char buf[32];
  // Plain %g keeps six digits and would print 8388608 as 8.38861e+06; ten keep it whole.
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// "le:s12/16>>4" gives 12 real bits, storage 16 and shift 4, which fit since 12 + 4 is no more
// than 16. Storage, repeat and shift are parsed to check the form, but only sign and real bits are
// handed out.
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
    // Three digits at most, so atoi cannot overflow.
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
  // Up to 63 real bits, so that an unsigned value still fits the int64_t that raw values are held
  // in.
  if (real < 1 || real > 63 || storage < real || real + shift > storage) return false;
  *is_signed = sign == 's' || sign == 'S';
  if (*is_signed && real < 2) return false;
  *bits = real;
  return true;
}

bool build_conversion(const std::string& dir, const IioChannel& ch,
                      const IioConversionOptions& asked, IioConversion* c, std::string* why,
                      int* err) {
  IioConversion out;
  out.processed = ch.processed;
  const bool ok = asked.range ? build_range(dir, ch, *asked.range, asked.bits, &out, why, err)
                              : build_full_scale(dir, ch, asked.bits, &out, why, err);
  // Copied only on success, so a failed rebuild leaves the caller's earlier conversion as it was.
  if (ok) *c = out;
  return ok;
}

}  // namespace tivand
