#include "viewer/series.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "viewer/follow.h"
#include "viewer/runs.h"

namespace tivanview {

Series::Series(int64_t first_block_rows, size_t max_blocks)
    : first_block_rows_(first_block_rows),
      max_blocks_(max_blocks < 2 ? 2 : max_blocks & ~size_t{1}),
      block_rows_(first_block_rows) {}

bool Series::open(const std::string& path, std::string* error) {
  contract::UniqueFd fd = follow::open_log_file(path, error);
  if (!fd) return false;
  fd_ = std::move(fd);
  reset();
  return true;
}

void Series::reset() {
  blocks_.clear();
  stretches_.assign(1, Stretch{});
  block_rows_ = first_block_rows_;
  stride_ = kRowBytes;
  rows_ = 0;
  next_offset_ = 0;
  lines_ = 0;
  in_bad_line_ = false;
  pending_ = 0;
  first_row_.clear();
  timeline_.clear();
  bad_count_ = 0;
  bad_rows_.clear();
  known_size_ = 0;
  start_read_ = false;  // a new run stores its own start
  time_axis_ = false;
}

bool Series::read_at(int64_t offset, char* buf, size_t n, size_t& got) const {
  return follow::read_at(fd_.get(), offset, buf, n, &got);
}

bool Series::read_whole(int64_t offset, char* buf, size_t n) const {
  size_t got = 0;
  if (!read_at(offset, buf, n, got)) {
    read_error_ = errno;
    return false;
  }
  if (got < n) {
    read_error_ = ENODATA;
    return false;
  }
  return true;
}

int64_t Series::offset_of(int64_t i) const {
  auto it = std::upper_bound(stretches_.begin(), stretches_.end(), i,
                             [](int64_t r, const Stretch& s) { return r < s.row; });
  const Stretch& s = *(it - 1);
  return s.offset + (i - s.row) * static_cast<int64_t>(stride_);
}

void Series::new_block() {
  if (blocks_.size() == max_blocks_) {
    // Every block is full: merge neighbours, so the block doubles.
    for (size_t i = 0; i < max_blocks_ / 2; ++i) {
      blocks_[i] = blocks_[2 * i];
      blocks_[i].add(blocks_[2 * i + 1]);
    }
    blocks_.resize(max_blocks_ / 2);
    block_rows_ *= 2;
  }
  if (blocks_.empty() || blocks_.back().rows == block_rows_) blocks_.emplace_back();
}

// Takes the good rows at the start of p (n whole rows): returns how many.
size_t Series::take_rows(const char* p, size_t n) {
  if (tods_.size() < n) tods_.resize(n);
  if (noted_.size() < n + 1) noted_.resize(n + 1);
  // With the step known, the scan notes the rows off it as it goes.
  StepWatch watch{timeline_.last_tod(), timeline_.step(), noted_.data(), 0};
  StepWatch* w = timeline_.step_known() ? &watch : nullptr;
  size_t taken = 0;
  while (taken < n) {
    if (blocks_.empty() || blocks_.back().rows == block_rows_) new_block();
    Summary& b = blocks_.back();
    const size_t room = static_cast<size_t>(block_rows_ - b.rows);
    const size_t want = std::min(room, n - taken);
    const size_t before = watch.count;
    const size_t got =
        scan_rows(p + taken * stride_, want, stride_, tods_.data() + taken, b, w, squares_);
    for (size_t j = before; j < watch.count; ++j) noted_[j] += static_cast<uint32_t>(taken);
    taken += got;
    if (got < want) break;
  }
  if (taken > 0) {
    if (rows_ == 0) first_row_.assign(p, stride_);
    if (w != nullptr)
      timeline_.add_noted(tods_.data(), taken, noted_.data(), watch.count);
    else
      timeline_.add(tods_.data(), taken);
    rows_ += static_cast<int64_t>(taken);
    lines_ += static_cast<int64_t>(taken);
  }
  return taken;
}

void Series::note_bad(const std::string& what) {
  ++bad_count_;
  if (bad_rows_.size() < kMaxBadRows) bad_rows_.push_back(BadRow{lines_ + 1, what});
}

namespace {

std::string describe_bad(const char* p, size_t n, size_t stride) {
  size_t nuls = 0;
  while (nuls < n && p[nuls] == '\0') ++nuls;
  if (nuls > 0) return "a hole of " + std::to_string(nuls) + " NUL bytes";
  const void* nl = std::memchr(p, '\n', n);
  if (nl != nullptr) {
    const size_t len = static_cast<size_t>(static_cast<const char*>(nl) - p) + 1;
    if (len != stride)
      return "a line of " + std::to_string(len) + " bytes, not " + std::to_string(stride);
    Row r;
    return "not a row of the log format: " +
           contract::row_fault_text(contract::check_row(p, r, line_end_of(stride)));
  }
  if (n < stride) return "a part-row of " + std::to_string(n) + " bytes (a torn last row?)";
  return "no line end within " + std::to_string(stride) + " bytes";
}

// The line of len bytes at p (through its line end) ends with a whole row:
// what comes before it (a hole, a torn row) is skipped, the row kept.
bool ends_with_row(const char* p, size_t len, size_t stride) {
  Row r;
  return len >= stride && parse_row(p + len - stride, r, stride);
}

}  // namespace

// The bytes at p (n of them, at file offset `offset`) begin with a line that
// is not a row: skips it through its line end, counted once. At the end of
// what was read without a line end, a growing file's part-row is waited for.
void Series::skip_line(const char* p, size_t n, int64_t& offset, bool at_end, bool growing,
                       bool& stop) {
  const void* nl = std::memchr(p, '\n', n);
  if (nl == nullptr) {
    if (at_end) {
      if (!in_bad_line_ && growing && n < stride_) {
        pending_ = static_cast<int64_t>(n);  // still being written
      } else if (!in_bad_line_) {
        note_bad(describe_bad(p, n, stride_));
        ++lines_;
        in_bad_line_ = true;
        offset += static_cast<int64_t>(n);
      } else {
        offset += static_cast<int64_t>(n);
      }
      stop = true;
      return;
    }
    if (!in_bad_line_) {
      note_bad(describe_bad(p, n, stride_));
      ++lines_;
      in_bad_line_ = true;
    }
    offset += static_cast<int64_t>(n);
    return;
  }
  size_t len = static_cast<size_t>(static_cast<const char*>(nl) - p) + 1;
  const bool before_row = (in_bad_line_ || len > stride_) && ends_with_row(p, len, stride_);
  if (before_row) len -= stride_;
  if (!in_bad_line_ && len > 0) {
    note_bad(before_row && p[0] != '\0'
                 ? "a torn row of " + std::to_string(len) + " bytes before a whole one"
                 : describe_bad(p, len, stride_));
    ++lines_;
  }
  in_bad_line_ = false;
  offset += static_cast<int64_t>(len);
  stretches_.push_back(Stretch{rows_, offset});
}

void Series::read_rows(int64_t size, bool growing) {
  const size_t chunk = kChunkRows * kRowBytes;
  if (buf_.size() < chunk + kScanSlack) buf_.resize(chunk + kScanSlack);
  int64_t offset = next_offset_;
  pending_ = 0;
  while (offset < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - offset, chunk));
    size_t got = 0;
    if (!read_at(offset, buf_.data(), want, got)) {
      note_bad(std::string("cannot be read: ") + std::strerror(errno));
      break;
    }
    const bool at_end = got < want || offset + static_cast<int64_t>(got) >= size;
    const char* p = buf_.data();
    if (rows_ == 0 && lines_ == 0 && got >= kLfRowBytes) {
      // The first row tells the line ends: LF alone after 88 bytes.
      stride_ = p[kFieldBytes] == '\n' ? kLfRowBytes : kRowBytes;
    }
    std::memset(buf_.data() + got, 0, kScanSlack);
    size_t at = 0;
    if (!in_bad_line_) {
      const size_t whole = got / stride_;
      const size_t taken = take_rows(p, whole);
      at = taken * stride_;
      offset += static_cast<int64_t>(at);
      if (taken == whole && (at == got || !at_end)) {
        if (at == got && at_end) break;
        continue;  // on from the row the chunk's end cut
      }
    }
    bool stop = false;
    skip_line(p + at, got - at, offset, at_end, growing, stop);
    if (stop) break;
  }
  next_offset_ = offset;
  if (timeline_.wants_rescan()) rescan_times();
}

// The timeline again, against the usual step (found only once the rows were
// read).
void Series::rescan_times() {
  timeline_.clear_for(timeline_.interval());
  std::vector<int32_t> tods;
  tods.reserve(kChunkRows);
  const bool ok = for_rows(0, rows_, [&](int64_t, const char* p) {
    tods.push_back(row_tod(p));
    if (tods.size() == kChunkRows) {
      timeline_.add(tods.data(), tods.size());
      tods.clear();
    }
  });
  timeline_.add(tods.data(), tods.size());
  // The times of the rows not read again stay those of the first scan's
  // step; the failure is told as the first scan's are.
  if (!ok) note_bad(std::string("cannot be read: ") + std::strerror(read_error_));
}

Series::Change Series::update(bool growing, bool attributes_changed) {
  if (!fd_) return Change::kNone;
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) return Change::kNone;
  Change change = Change::kNone;
  if (follow::started_over(fd_.get(), st.st_size, known_size_,
                           rows_ > 0 ? first_row_.data() : nullptr, first_row_.size())) {
    reset();
    change = Change::kReset;
  }
  known_size_ = st.st_size;
  if (attributes_changed) start_read_ = false;
  const int64_t rows_before = rows_, bad_before = bad_count_;
  read_rows(st.st_size, growing);
  const Dating before = dating_;
  redate(st);
  if (change == Change::kNone &&
      (rows_ != rows_before || bad_count_ != bad_before || before.note != dating_.note ||
       before.known != dating_.known || before.first_day != dating_.first_day))
    change = Change::kGrew;
  return change;
}

namespace {

// The zone's offset at a local time: of the offsets a day either side, the
// one that gives back that local time; in a fold (both do), the first
// moment's.
int32_t offset_of_wall(const ZoneOffset& zone, int64_t wall) {
  const int32_t before = zone(wall - kDaySeconds), after = zone(wall + kDaySeconds);
  const bool before_fits = zone(wall - before) == before, after_fits = zone(wall - after) == after;
  if (before_fits && after_fits) return std::max(before, after);
  if (after_fits) return after;
  if (before_fits) return before;
  return zone(wall - before);
}

}  // namespace

// Dates the rows from the stat update() took: the attributes are read only
// when they may have changed, the modification time converted only when it
// did and is needed (no start stamp).
void Series::redate(const struct stat& st) {
  if (!start_read_) {
    start_ = read_start(fd_.get());
    runs_ = contract::parse_run_list(read_attribute(fd_.get(), contract::kRunsAttribute));
    // The list's first entry is the first run's start.
    if (!start_.stamp && !runs_.empty() && runs_.front().first_row == 0)
      start_.stamp = runs_.front().start;
    range_text_ = read_attribute(fd_.get(), contract::kRangeAttribute);
    start_read_ = true;
  }
  // Without a run list the modification time also checks the stamp's days.
  if ((!start_.stamp || runs_.empty()) && st.st_mtim.tv_sec != mtime_sec_) {
    mtime_sec_ = st.st_mtim.tv_sec;
    const contract::LocalDayTime mtime = contract::local_day_time(st.st_mtim.tv_sec);
    mtime_day_ = mtime.day;
    mtime_tod_ = mtime.tod;
  }
  RowFacts facts;
  facts.rows = rows_;
  facts.first_tod = timeline_.first_tod();
  facts.last_tod = timeline_.last_tod();
  facts.day_breaks = timeline_.new_days();
  facts.repeated = rows_ > 1 && timeline_.interval() == 0;
  dating_ = date_file(facts, start_, mtime_day_, mtime_tod_);
  TimelineDating td;
  td.dated = dating_.known;
  td.first_day = dating_.first_day;
  timeline_.set_runs(dating_.known && dating_.source == DateSource::kStart
                         ? run_anchors(runs_, rows_)
                         : std::vector<RunAnchor>{});
  if (dating_.known && zone_) {
    const int64_t first_wall = dating_.first_day * kDaySeconds + facts.first_tod;
    if (dating_.source == DateSource::kStart) {
      // The stamp's offset: the zone's rules apply when they agree with it.
      td.first_offset = dating_.first_offset;
      td.zone_known = zone_(first_wall - td.first_offset) == td.first_offset;
    } else {
      td.first_offset = offset_of_wall(zone_, first_wall);
      td.zone_known = true;
    }
  }
  timeline_.settle(td, zone_);
  time_axis_ = rows_ > 0 && (dating_.known || timeline_.interval() > 0);
  if (dating_.known && dating_.source == DateSource::kStart && runs_.empty() && rows_ > 0) {
    const Dating by_mtime = date_rows(facts, std::nullopt, mtime_day_, mtime_tod_);
    if (by_mtime.known)
      dating_.note +=
          whole_days_warning(by_mtime.first_day + facts.day_breaks, timeline_.wall(rows_ - 1));
  }
}

bool Series::row(int64_t i, Row& out) const {
  if (i < 0 || i >= rows_) return false;
  char p[kRowBytes];
  return read_whole(offset_of(i), p, stride_) && parse_row(p, out, stride_);
}

int64_t Series::row_at_axis(int64_t t) const {
  if (time_axis()) return timeline_.row_at_axis(t);
  return std::clamp<int64_t>(t, 0, rows_);
}

int64_t Series::axis_end() const {
  if (rows_ == 0) return 0;
  return axis(rows_ - 1) + (time_axis() ? std::max(timeline_.interval(), 1) : 1);
}

void Series::time_text(int64_t i, char* out, bool t_separator) const {
  const contract::LocalDayTime w = contract::split_local(timeline_.wall(i));
  char t[9];
  format_tod(w.tod, t);
  if (!dating_.known) {
    std::memcpy(out, t, 9);
    return;
  }
  format_date(w.day, out);
  out[10] = t_separator ? 'T' : ' ';
  std::memcpy(out + 11, t, 9);
}

bool Series::summarize(int64_t first, int64_t last, Summary& out) const {
  out.clear();
  first = std::max<int64_t>(first, 0);
  last = std::min(last, rows_);
  if (first >= last) return true;
  const int64_t b = block_rows_;
  const int64_t b0 = (first + b - 1) / b, b1 = last / b;
  auto direct = [&](int64_t from, int64_t to) {
    uint8_t ch[kChannels];
    return for_rows(from, to, [&](int64_t, const char* p) {
      row_values(p, ch);
      out.add(ch);
    });
  };
  bool ok;
  if (b0 >= b1) {
    ok = direct(first, last);
  } else {
    ok = direct(first, b0 * b);
    for (int64_t k = b0; ok && k < b1; ++k) out.add(blocks_[static_cast<size_t>(k)]);
    ok = ok && direct(b1 * b, last);
  }
  if (!ok) out.clear();
  return ok;
}

}  // namespace tivanview
