/*
 * Converts between local seconds with a zone offset and a fixed-width text. Both directions work
 * through day numbers: writing splits the seconds into day and time of day, reading rebuilds the
 * day from the date. Writing forces year and offset into range, while reading rejects a text that
 * does not fit.
 */
#include "contract/start_stamp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "contract/digits.h"
#include "contract/local_time.h"

namespace contract {
namespace {

// Checks no bounds itself: the caller must first know that s holds at + n characters.
bool digits(std::string_view s, size_t at, size_t n, int& value) {
  return fixed_digits(s.data() + at, n, &value);
}

}  // namespace

void format_start_stamp(int64_t local_secs, long offset_s, char* out) {
  const LocalDayTime at = split_local(local_secs);
  int y, m, d;
  civil_from_days(at.day, y, m, d);
  const char sign = offset_s < 0 ? '-' : '+';
  // The sign is already taken, so the divisions see a positive offset: -12600 prints as -03:30.
  if (offset_s < 0) offset_s = -offset_s;
  // Years 0-9999 and offsets below a day fill the stamp exactly.
  y = std::clamp(y, 0, 9999);
  offset_s %= 86400;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", y, m, d,
                at.tod / 3600, at.tod / 60 % 60, at.tod % 60, sign,
                static_cast<int>(offset_s / 3600), static_cast<int>(offset_s / 60 % 60));
  std::memcpy(out, text, kStartStampBytes);
  out[kStartStampBytes] = '\0';
}

std::optional<StartStamp> parse_start_stamp(std::string_view s) {
  // 2026-12-24T09:30:05+01:00
  if (s.size() != kStartStampBytes || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || (s[19] != '+' && s[19] != '-') || s[22] != ':')
    return std::nullopt;
  int y, mo, d, h, mi, se, oh, om;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, se) || !digits(s, 20, 2, oh) ||
      !digits(s, 23, 2, om))
    return std::nullopt;
  // Years before 1970 are no clock's a logger runs on: a damaged stamp.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59 || oh > 23 || om > 59)
    return std::nullopt;
  // The day of the month has had no upper limit so far; converting there and back supplies it.
  const int64_t day = days_from_civil(y, mo, d);
  int cy, cm, cd;
  civil_from_days(day, cy, cm, cd);
  if (cd != d || cm != mo) return std::nullopt;  // 2026-02-30 and the like
  StartStamp st;
  st.day = day;
  st.tod = h * 3600 + mi * 60 + se;
  // The sign covers hours and minutes together: -03:30 gives -210.
  st.offset_min = (s[19] == '-' ? -1 : 1) * (oh * 60 + om);
  return st;
}

}  // namespace contract
