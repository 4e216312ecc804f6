/*
 * Copies one channel's figures out of the card into a plain record, and turns such a record into a
 * line of text. status_line needs no card: it converts the last raw value afresh with the
 * conversion in the record. The last error number stays after reads work again, so the failing
 * flag decides how the line words it.
 */
#include "tivand/iio_channel_status.h"

#include "tivand/iio_card.h"
#include "tivand/sysfs_file.h"

namespace tivand {

namespace {

// "1 read error", "2 read errors".
std::string counted(uint64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::string status_line(const IioChannelStatus& s) {
  const IioConversion& c = s.conversion;
  std::string last = "none";
  if (s.last_raw)
    last = value_text(c, *s.last_raw) + " -> " + std::to_string(convert_raw(c, *s.last_raw));
  std::string errors = counted(s.read_errors, "read error");
  if (s.last_errno)
    errors += " (last " + errno_name(s.last_errno) + (s.failing ? ")" : ", reading again since)");
  return s.source + " (" + (s.node.empty() ? "gone" : s.node) + "), " +
         (s.has_conversion ? c.text : std::string("no conversion")) + ", last " + last + ", " +
         errors + ", " + counted(s.disappearances, "disappearance");
}

IioChannelStatus IioCard::channel_status(int channel) const {
  const Channel& c = channels_[channel & 15];
  IioChannelStatus s;
  // This has to come before the device lookup, which a negative index would break; the caller gets
  // the defaults, with has_source false.
  if (c.device < 0) return s;
  const Device& d = devices_[static_cast<size_t>(c.device)];
  s.has_source = true;
  s.source = d.query + "/" + c.source->channel().id.text();
  s.node = d.node;
  s.has_conversion = c.source->has_conversion();
  s.conversion = c.source->conversion();
  s.last_raw = c.last_raw;
  s.read_errors = c.errors;
  s.last_errno = c.last_errno;
  s.failing = c.failing;
  s.disappearances = d.disappearances;
  return s;
}

}  // namespace tivand
