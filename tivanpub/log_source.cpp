#include "tivanpub/log_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "contract/local_time.h"
#include "tivanpub/run_rows.h"
#include "tivanpub/settings.h"
#include "viewer/follow.h"
#include "viewer/timeline.h"

namespace tivanpub {

using tivanview::kRowBytes;

bool LogSource::open(const std::string& path, std::string* why) {
  contract::UniqueFd fd = follow::open_log_file(path, why);
  if (!fd) return false;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!owned_by_me(st.st_uid, why)) return false;
  fd_ = std::move(fd);
  reset();
  return true;
}

void LogSource::reset() {
  rows_ = 0;
  settled_ = 0;
  known_size_ = 0;
  bad_line_.reset();
  first_row_.clear();
  prev_tod_ = -1;
  breaks_.clear();
  steps_back_.clear();
  steps_.clear();
  facts_ = {};
  dating_ = {};
  read_attributes();
}

void LogSource::read_attributes() {
  start_ = tivanview::read_start(fd_.get());
  runs_ = contract::parse_run_list(tivanview::read_attribute(fd_.get(), contract::kRunsAttribute));
  // The list's first entry is the first run's start.
  if (!start_.stamp && !runs_.empty() && runs_.front().first_row == 0)
    start_.stamp = runs_.front().start;
  spans_.reset();
  Spans s;
  std::string ignored;
  if (const std::string text = tivanview::read_attribute(fd_.get(), contract::kRangeAttribute);
      !text.empty() && parse_spans(text, &s, &ignored))
    spans_ = s;
}

// A new run when the first row is another now (or gone); a cut-back when
// the file is shorter but still starts with the same row: its rows are
// counted again from the start.
LogSource::Change LogSource::check_start(int64_t size) {
  if (rows_ == 0) {
    if (size < known_size_) reset();
    return Change::kNone;
  }
  char first[kRowBytes];
  size_t got = 0;
  if (!follow::read_at(fd_.get(), 0, first, kRowBytes, &got)) return Change::kNone;
  if (got < kRowBytes || std::memcmp(first, first_bytes_, kRowBytes) != 0) {
    reset();
    return Change::kNewRun;
  }
  if (size >= known_size_) return Change::kNone;
  reset();
  return Change::kCutBack;
}

LogSource::Change LogSource::update(bool attributes_changed) {
  struct stat st {};
  if (!fd_ || fstat(fd_.get(), &st) != 0) return Change::kNone;
  // The file changed since the rows were read: they stay.
  settled_ = rows_;
  Change change = check_start(st.st_size);
  if (change == Change::kNone && attributes_changed) read_attributes();
  known_size_ = st.st_size;
  const int64_t before = rows_;
  read_rows(st.st_size);
  // Each row but the last is followed by more; the last, by a part-row.
  const int64_t whole_end = rows_ * static_cast<int64_t>(kRowBytes);
  if (change == Change::kCutBack)
    settled_ = rows_;  // what the logger kept
  else
    settled_ = std::max(settled_, st.st_size > whole_end ? rows_ : rows_ - 1);
  settled_ = std::max<int64_t>(settled_, 0);
  // A run the logger went on with lists its start before its first row.
  if (rows_ != before)
    runs_ =
        contract::parse_run_list(tivanview::read_attribute(fd_.get(), contract::kRunsAttribute));
  if (change == Change::kNone && rows_ != before) change = Change::kGrew;
  return change;
}

void LogSource::read_rows(int64_t size) {
  char buf[256 * kRowBytes];
  while (!bad_line_) {
    const int64_t offset = rows_ * static_cast<int64_t>(kRowBytes);
    if (offset >= size) break;
    size_t got = 0;
    if (!follow::read_at(fd_.get(), offset, buf, sizeof buf, &got) || got == 0) break;
    size_t at = 0;
    tivanview::Row r;
    for (; at + kRowBytes <= got; at += kRowBytes) {
      const char* p = buf + at;
      if (!tivanview::parse_row(p, r)) {
        bad_line_ = rows_ + 1;
        break;
      }
      if (rows_ == 0) {
        // The logger stores the run's start just before its first row.
        std::memcpy(first_bytes_, p, kRowBytes);
        first_row_.assign(p, kRowBytes - 2);
        facts_.first_tod = r.tod;
        read_attributes();
      } else {
        // As the viewer counts them: back by less than kClockChangeLimit is
        // a clock change on the same day.
        const int32_t step = tivanview::day_step(r.tod - prev_tod_);
        if (step != r.tod - prev_tod_) {
          breaks_.push_back(rows_);
          facts_.day_breaks = static_cast<int64_t>(breaks_.size());
        } else if (step < 0) {
          steps_back_.push_back(rows_);
        }
        ++steps_[step];
      }
      prev_tod_ = facts_.last_tod = r.tod;
      facts_.rows = ++rows_;
    }
    // A part-row that already holds a line end is not being written: bad.
    if (!bad_line_ && got > at && got - at < kRowBytes && std::memchr(buf + at, '\n', got - at))
      bad_line_ = rows_ + 1;
    if (got < sizeof buf) break;
  }
  facts_.repeated = rows_ > 1 && tivanview::usual_step(steps_, 0, 0) <= 0;
  contract::LocalDayTime mtime;
  struct stat st {};
  if (!start_.stamp && fstat(fd_.get(), &st) == 0)
    mtime = contract::local_day_time(st.st_mtim.tv_sec);
  dating_ = tivanview::date_file(facts_, start_, mtime.day, mtime.tod);
}

bool LogSource::row(int64_t n, RowOut* out) const {
  if (n < 1 || n > rows_) return false;
  char p[kRowBytes];
  size_t got = 0;
  tivanview::Row r;
  if (!follow::read_at(fd_.get(), (n - 1) * static_cast<int64_t>(kRowBytes), p, kRowBytes, &got) ||
      got != kRowBytes || !tivanview::parse_row(p, r))
    return false;
  out->number = n;
  std::memcpy(out->readings, r.ch, sizeof out->readings);
  char t[9];
  tivanview::format_tod(r.tod, t);
  const RunOfRow run = run_of_row(runs_, n - 1);
  out->run = run.number;
  int64_t day = 0;
  int fallback_min = start_.stamp ? start_.stamp->offset_min : 0;
  out->clock.clear();
  if (!dating_.known) {
    // The publisher's clock: the row's time of day, at most a day ago.
    const contract::LocalDayTime now = contract::local_day_time(std::time(nullptr));
    day = now.day - (r.tod > now.tod ? 1 : 0);
    out->clock = "publisher";
  } else {
    day = dating_.first_day +
          (std::upper_bound(breaks_.begin(), breaks_.end(), n - 1) - breaks_.begin());
    if (dating_.source != tivanview::DateSource::kStart) out->clock = "file";
  }
  // A later run's rows are dated from that run's own start.
  if (run.number > 1 && dating_.known && dating_.source == tivanview::DateSource::kStart) {
    char first[kRowBytes];
    size_t first_got = 0;
    tivanview::Row fr;
    if (follow::read_at(fd_.get(), run.first_row * static_cast<int64_t>(kRowBytes), first,
                        kRowBytes, &first_got) &&
        first_got == kRowBytes && tivanview::parse_row(first, fr)) {
      day = run_row_day(run, fr.tod, breaks_, n - 1);
      fallback_min = run.start->start.offset_min;
    }
  }
  char d[11];
  tivanview::format_date(day, d);
  // After a step back within the row's day (since its last new day), a
  // repeated hour is on its second pass.
  const auto last_before = [&](const std::vector<int64_t>& rows) -> int64_t {
    const auto it = std::upper_bound(rows.begin(), rows.end(), n - 1);
    return it == rows.begin() ? -1 : *(it - 1);
  };
  const bool second_pass = last_before(steps_back_) > last_before(breaks_);
  out->time = std::string(d) + "T" + t + utc_offset_text(day, r.tod, fallback_min, second_pass);
  return true;
}

std::string LogSource::run_id() const {
  if (!start_.text.empty() || first_row_.empty()) return start_.text;
  // The file and its first row: the same on every restart, another for a
  // new run or a new file.
  uint64_t h = 14695981039346656037ull;
  for (const char c : first_row_) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  struct stat st {};
  fstat(fd_.get(), &st);
  char id[80];
  std::snprintf(id, sizeof id, "file-%llx-%llx-%016llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(h));
  return id;
}

std::string utc_offset_text(int64_t day, int32_t tod, int fallback_min, bool second_pass) {
  int y, m, d;
  tivanview::civil_from_days(day, y, m, d);
  std::tm asked{};
  asked.tm_year = y - 1900;
  asked.tm_mon = m - 1;
  asked.tm_mday = d;
  asked.tm_hour = tod / 3600;
  asked.tm_min = tod / 60 % 60;
  asked.tm_sec = tod % 60;
  // The offsets under which this local time exists: none in the hour a
  // change skips, two in the hour it repeats.
  int offset_min = fallback_min, found = 0;
  for (const int isdst : {-1, 1, 0}) {
    std::tm t = asked;
    t.tm_isdst = isdst;
    if (mktime(&t) == static_cast<time_t>(-1) || t.tm_hour != asked.tm_hour ||
        t.tm_min != asked.tm_min || t.tm_mday != asked.tm_mday)
      continue;
    const int o = static_cast<int>(t.tm_gmtoff / 60);
    // The repeated hour's first pass has the larger offset (the clock went
    // back after it), its second the smaller.
    if (found++ == 0 || (second_pass ? o < offset_min : o > offset_min)) offset_min = o;
  }
  const char sign = offset_min < 0 ? '-' : '+';
  const int a = offset_min < 0 ? -offset_min : offset_min;
  char text[8];
  std::snprintf(text, sizeof text, "%c%02d:%02d", sign, a / 60 % 100, a % 60);
  return text;
}

}  // namespace tivanpub
