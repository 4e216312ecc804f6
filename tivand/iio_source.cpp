/*
 * Opens the value file of one channel, reads its integer and turns it into 0-255. build_conversion
 * picks one of two ways: a range asked for, with the channel's scale and offset read from sysfs,
 * or the full scale of its bit width. IioSource::open stores the descriptor, the file's device and
 * inode, and the conversion together, while refresh() rebuilds the conversion alone. read_raw
 * needs an earlier successful open; convert_raw is plain arithmetic and touches no file.
 */
#include "tivand/iio_source.h"

#include <sys/stat.h>
#include <unistd.h>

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
// convert_raw divides by the width of the range, and this keeps the divisor away from zero.
constexpr double kMinSpan = 1e-9;

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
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

double full_scale_max(const IioConversion& c) {
  // 12 bits give 4095 unsigned and 2047 signed. ldexp works in doubles, so the 63 bits that
  // parse_iio_type allows need no integer shift.
  return c.is_signed ? std::ldexp(1.0, c.bits - 1) - 1 : std::ldexp(1.0, c.bits) - 1;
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
    // A form that exists but cannot be read ends the search, since a shared form might carry
    // another value. The file name left in *file tells the caller this case from a missing
    // attribute.
    if (*err != ENOENT) {
      *file = path;
      return false;
    }
  }
  *err = ENOENT;
  file->clear();
  return false;
}

bool build_range(const std::string& dir, const IioChannel& ch, const IioRange& range,
                 IioConversion* c, std::string* why, int* err) {
  const std::string& type = ch.id.type;
  c->mode = IioConversion::kRange;
  c->range = range;
  c->scale = 1;
  c->offset = 0;
  const std::string span = fmt(range.lo) + ".." + fmt(range.hi) + " " + unit(type, false);
  // A processed value is already in thousandths of the unit, so scale 1 and offset 0 fit and no
  // attribute is read: 3300 becomes 3.3 in convert_raw.
  if (ch.processed) {
    c->text = "input " + unit(type, true) + ", " + span;
    return true;
  }
  std::string text, file, tried;
  if (!find_attr(dir, ch.id, "scale", &text, &file, err, &tried)) {
    *why = file.empty() ? "no scale for " + ch.id.text() + " (a range needs one): none of " +
                              tried + " exists in " + dir
                        : "cannot read " + file + ": " + file_error_text(*err);
    return false;
  }
  // A scale of 0 would turn all counts into the same value.
  if (!parse_number(text, &c->scale) || c->scale == 0) {
    *err = EINVAL;
    *why = "bad scale \"" + text + "\" in " + file + " (a number of " + unit(type, true) +
           " per count)";
    return false;
  }
  // The offset may be missing and then stays 0. *err is left at ENOENT in that case although the
  // function returns true, so callers may look at it only after a failure.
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
  c->text =
      "(raw + " + fmt(c->offset) + ") x " + fmt(c->scale) + " " + unit(type, true) + ", " + span;
  return true;
}

bool build_full_scale(const std::string& dir, const IioChannel& ch, const IioBits& bits,
                      IioConversion* c, std::string* why, int* err) {
  const std::string name = ch.id.text();
  c->mode = IioConversion::kFullScale;
  // A processed value is not a count, so a bit width, even one from --bits, cannot give its full
  // scale.
  if (ch.processed) {
    *err = EINVAL;
    *why = "channel " + name + " gives processed values only (in_" + name + "_input, in " +
           unit(ch.id.type, true) + "): give --range LO:HI or DEV/" + name + "@LO:HI";
    return false;
  }
  std::string origin;
  // A width from the options wins, and the channel's type file is then not read at all.
  if (bits.bits > 0) {
    c->bits = bits.bits;
    c->is_signed = bits.is_signed;
    origin = "--bits";
  } else {
    const std::string type_file = dir + "/scan_elements/" + ch.id.attr("type");
    std::string text;
    if (!read_small_file(type_file, &text, err)) {
      *why = *err == ENOENT ? "cannot tell the full scale of " + name + ": " + type_file +
                                  " is missing; give --bits N (unsigned) or sN (signed), or "
                                  "--range LO:HI"
                            : "cannot read " + type_file + ": " + file_error_text(*err);
      return false;
    }
    if (!parse_iio_type(text, &c->is_signed, &c->bits)) {
      *err = EINVAL;
      *why = "bad type \"" + text + "\" in " + type_file + " (like le:s12/16>>4)";
      return false;
    }
    origin = "its type";
  }
  c->text = std::to_string(c->bits) + "-bit " + (c->is_signed ? "signed" : "unsigned") + " (" +
            origin + "), raw 0.." + fmt(full_scale_max(*c));
  return true;
}

}  // namespace

bool parse_range(const std::string& text, IioRange* range, std::string* why) {
  const size_t colon = text.empty() ? std::string::npos : text.find(':', 1);
  double lo = 0, hi = 0;
  // Written as !(lo < hi) so that a NaN is refused as well.
  if (colon == std::string::npos || !parse_number(text.substr(0, colon), &lo) ||
      !parse_number(text.substr(colon + 1), &hi) || !(lo < hi)) {
    *why = "bad range \"" + text + "\" (use LO:HI in volts, LO below HI, e.g. 0:5 or -10:10)";
    return false;
  }
  // An infinite end fails here too.
  if (std::fabs(lo) > kMaxRange || std::fabs(hi) > kMaxRange || hi - lo < kMinSpan) {
    *why =
        "range \"" + text + "\" is out of reason (each end within -1e6..1e6, at least 1e-9 apart)";
    return false;
  }
  range->lo = lo;
  range->hi = hi;
  return true;
}

// "12" means 12 unsigned bits and "s12" 12 signed ones. Signed widths start at 2, because 1 would
// give a full scale of 0, by which convert_raw divides.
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

uint8_t convert_raw(const IioConversion& c, int64_t raw) {
  double x;
  if (c.mode == IioConversion::kRange) {
    // The offset is added in counts before scaling, and 1000 takes thousandths to whole units. Raw
    // 1000 with offset 0 and scale 3 gives 3.0, which in the range 0:5 becomes 3 / 5 x 255 = 153.
    const double units = (static_cast<double>(raw) + c.offset) * c.scale / 1000.0;
    x = (units - c.range.lo) / (c.range.hi - c.range.lo) * 255.0;
  } else {
    // With 12 unsigned bits, raw 2048 gives 2048 / 4095 x 255 = 127.53, rounded to 128. Negative
    // counts of a signed channel end at 0 below.
    x = static_cast<double>(raw) / full_scale_max(c) * 255.0;
  }
  // Both ends are clamped before the rounding, so the cast to 8 bits gets a value that fits.
  if (!(x > 0)) return 0;  // NaN too
  if (x >= 255) return 255;
  return static_cast<uint8_t>(std::lround(x));
}

// "le:s12/16>>4" gives signed and 12. Byte order, storage, repeat and shift are checked for form
// but not handed to the caller.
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
    // With at most 3 digits, atoi cannot overflow.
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
  // Value bits and shift must fit the storage together: 12 + 4 in 16 passes, 12 + 6 does not.
  if (real < 1 || real > 63 || storage < real || real + shift > storage) return false;
  *is_signed = sign == 's' || sign == 'S';
  if (*is_signed && real < 2) return false;
  *bits = real;
  return true;
}

bool build_conversion(const std::string& dir, const IioChannel& ch,
                      const IioConversionOptions& asked, IioConversion* c, std::string* why,
                      int* err) {
  // Built in a local, so that a failure leaves *c with its former conversion.
  IioConversion out;
  const bool ok = asked.range ? build_range(dir, ch, *asked.range, &out, why, err)
                              : build_full_scale(dir, ch, asked.bits, &out, why, err);
  if (ok) *c = out;
  return ok;
}

std::string IioSource::file_name() const {
  return channel_.id.attr(channel_.processed ? "input" : "raw");
}

bool IioSource::open(const std::string& dir, const IioConversionOptions& asked, std::string* why,
                     int* err) {
  const std::string path = dir + "/" + file_name();
  struct stat st;
  contract::UniqueFd fd = open_regular(path, err, &st);
  if (!fd) {
    *why = "cannot open " + path + ": " + file_error_text(*err);
    return false;
  }
  IioConversion conv;
  if (!build_conversion(dir, channel_, asked, &conv, why, err)) return false;
  // The members change only from here on, when nothing can fail any more, so a failed open leaves
  // the source as it was.
  fd_ = std::move(fd);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  conv_ = conv;
  has_conversion_ = true;
  return true;
}

// The conversion stays, so it can still be shown while the device is gone.
void IioSource::close() {
  fd_.reset();
}

bool IioSource::same_file(const std::string& path) const {
  struct stat st;
  return fd_ && ::stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

// After a failure conv_ still holds the former conversion, but has_conversion_ is false and the
// card's read() gives no value until a refresh or an open succeeds.
bool IioSource::refresh(const std::string& dir, const IioConversionOptions& asked, int* err) {
  std::string why;
  has_conversion_ = build_conversion(dir, channel_, asked, &conv_, &why, err);
  return has_conversion_;
}

std::optional<int64_t> IioSource::read_raw(PreadFn pread_fn, int* err) const {
  // A 64-bit value is at most 20 characters and a line end: a file that
  // fills the buffer holds something else.
  char buf[32];
  ssize_t n;
  do {
    // Reads from offset 0 each time, because the descriptor is kept between reads and sysfs makes
    // the text anew for a read from the start.
    n = pread_fn(fd_.get(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *err = errno;
    return std::nullopt;
  }
  if (static_cast<size_t>(n) >= sizeof buf) {
    *err = EOVERFLOW;
    return std::nullopt;
  }
  // The size test above leaves room for this terminator, which strtoll needs.
  buf[n] = '\0';
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const long long v = std::strtoll(buf, &end, 10);
  // "1234" passes with or without one line end. An empty file, "12.5" or text after the line end
  // gives EINVAL, and a number beyond 64 bits EOVERFLOW.
  if (end == buf || errno != 0 || !(*end == '\n' || *end == '\0') ||
      (*end == '\n' && end[1] != '\0')) {
    *err = errno == ERANGE ? EOVERFLOW : EINVAL;
    return std::nullopt;
  }
  return v;
}

}  // namespace tivand
