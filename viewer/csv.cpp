/*
 * Streams a range of a series to a descriptor as comma-separated text. The head line goes out
 * first; then the rows are put together in a one-megabyte buffer, written out when the next row
 * might not fit. Formatting is kept out of the row loop: a reading's text comes from a table built
 * beforehand, and the date and offset are redone only when the day or the timeline's run changes.
 */
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "viewer/exports.h"

namespace tivanview {

namespace {

// One write may take only part of the bytes, so the loop sends the rest, and it tries again after
// a signal (EINTR). On false, errno is the failed write's.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The date and UTC offset of each row, following the timeline's marks
// forward.
class DateCursor {
 public:
  explicit DateCursor(const Series& s) : s_(s), tl_(s.timeline()) {}
  // "YYYY-MM-DDT" of row i (11 bytes), rows asked for in order.
  const char* date(int64_t i) {
    // A run is the rows [run_first_, run_end_) from one mark to the next. Both bounds start at 0,
    // so the first call seeks.
    if (i < run_first_ || i >= run_end_) seek(i);
    const int64_t day = contract::split_local(run_wall_ + (i - run_first_) * tl_.step()).day;
    if (day != day_) {
      day_ = day;
      format_date(day, text_);
      // Takes the place of the zero format_date ends with; the caller copies 11 bytes by count.
      text_[10] = 'T';
    }
    return text_;
  }
  // "+HH:MM" of the row date() was last asked for (6 bytes).
  const char* offset() const { return offset_; }

 private:
  void seek(int64_t i) {
    const Mark& m = tl_.mark_of(i);
    const auto& marks = tl_.marks();
    // Gives the mark's index, which needs mark_of to return an element of marks() itself.
    const size_t k = static_cast<size_t>(&m - marks.data());
    run_first_ = m.row;
    run_wall_ = m.wall;
    run_end_ = k + 1 < marks.size() ? marks[k + 1].row : s_.rows();
    const int32_t o = m.offset < 0 ? -m.offset : m.offset;
    // An offset of -12600 seconds gives "-03:30": 12600 / 3600 is 3 and 12600 / 60 % 60 is 30.
    std::snprintf(offset_, sizeof offset_, "%c%02d:%02d", m.offset < 0 ? '-' : '+', o / 3600 % 100,
                  o / 60 % 60);
  }
  const Series& s_;
  const Timeline& tl_;
  int64_t run_first_ = 0, run_end_ = 0, run_wall_ = 0;
  int64_t day_ = INT64_MIN;
  char text_[12] = {};
  char offset_[8] = "+00:00";
};

// The head line: "time,ch00,ch03", or ",ch00_V" for volts.
bool write_head(const ExportOptions& o, int fd) {
  std::string head = "time";
  char name[16];
  for (int k = 0; k < kChannels; ++k) {
    if (!(o.channels & (1u << k))) continue;
    std::snprintf(name, sizeof name, o.volts.on ? ",ch%02d_V" : ",ch%02d", k);
    head += name;
  }
  head += '\n';
  return write_all(fd, head.data(), head.size());
}

// The readings as text: ",0" ... ",255", or the volts of each channel; each
// 16 bytes to copy, of which len are the text.
struct ReadingTexts {
  std::vector<std::array<char, 16>> text;
  std::vector<uint8_t> len;

  explicit ReadingTexts(const ExportOptions& o)
      : text(static_cast<size_t>(kChannels) * 256), len(text.size()) {
    for (int k = 0; k < kChannels; ++k)
      for (int v = 0; v < 256; ++v) {
        const size_t at = static_cast<size_t>(k) * 256 + static_cast<size_t>(v);
        len[at] = static_cast<uint8_t>(
            o.volts.on ? std::snprintf(text[at].data(), 16, ",%.4f", o.volts.value(k, v))
                       : std::snprintf(text[at].data(), 16, ",%d", v));
      }
  }
};

}  // namespace

bool write_csv(const Series& s, const ExportOptions& o, int fd) {
  if (!write_head(o, fd)) return false;
  const ReadingTexts texts(o);
  int chosen[kChannels], n_chosen = 0;
  for (int k = 0; k < kChannels; ++k)
    if (o.channels & (1u << k)) chosen[n_chosen++] = k;
  const bool dated = s.dating().known;
  DateCursor dates(s);
  std::vector<char> out(1 << 20);
  size_t n = 0;
  bool ok = true;
  // Returning false at the first failed write stops the reading.
  const bool read_ok = s.for_rows(o.first, o.last, [&](int64_t i, const char* p) {
    // Room for the longest row: 16 bytes a channel, and 32 for the date, time, offset and newline,
    // which take 26.
    if (n + 16 * (kChannels + 2) > out.size()) {
      ok = write_all(fd, out.data(), n);
      if (!ok) return false;
      n = 0;
    }
    char* w = out.data() + n;
    if (dated) {
      std::memcpy(w, dates.date(i), 11);
      w += 11;
    }
    w[0] = p[0], w[1] = p[1], w[2] = ':', w[3] = p[3], w[4] = p[4], w[5] = ':', w[6] = p[6],
    w[7] = p[7];
    w += 8;
    if (dated) {
      std::memcpy(w, dates.offset(), 6);
      w += 6;
    }
    uint8_t ch[kChannels];
    row_values(p, ch);
    for (int j = 0; j < n_chosen; ++j) {
      const size_t at = static_cast<size_t>(chosen[j]) * 256 + ch[chosen[j]];
      // Copies a fixed 16 bytes but advances by the text's length, so the next field overwrites
      // the surplus.
      std::memcpy(w, texts.text[at].data(), 16);
      w += texts.len[at];
    }
    *w++ = '\n';
    n = static_cast<size_t>(w - out.data());
    return true;
  });
  return ok && read_ok && write_all(fd, out.data(), n);
}

}  // namespace tivanview
