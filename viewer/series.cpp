#include "viewer/series.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "viewer/follow.h"

namespace tivanview {

void Summary::clear() {
  std::memset(min, 255, sizeof min);
  std::memset(max, 0, sizeof max);
  std::memset(sum, 0, sizeof sum);
  rows = 0;
}

void Summary::add(const uint8_t* ch) {
  for (int k = 0; k < kChannels; ++k) {
    min[k] = std::min(min[k], ch[k]);
    max[k] = std::max(max[k], ch[k]);
    sum[k] += ch[k];
  }
  ++rows;
}

void Summary::add(const Summary& o) {
  if (o.rows == 0) return;
  for (int k = 0; k < kChannels; ++k) {
    min[k] = std::min(min[k], o.min[k]);
    max[k] = std::max(max[k], o.max[k]);
    sum[k] += o.sum[k];
  }
  rows += o.rows;
}

Series::Series(int64_t first_block_rows, size_t max_blocks)
    : first_block_rows_(first_block_rows),
      max_blocks_(max_blocks < 2 ? 2 : max_blocks & ~size_t{1}),
      block_rows_(first_block_rows) {}

Series::~Series() = default;

bool Series::open(const std::string& path, std::string* error) {
  const int fd = follow::open_log_file(path, error);
  if (fd < 0) return false;
  fd_ = contract::UniqueFd(fd);
  reset();
  return true;
}

void Series::reset() {
  blocks_.clear();
  breaks_.clear();
  block_rows_ = first_block_rows_;
  rows_ = 0;
  pending_ = 0;
  prev_tod_ = -1;
  facts_ = RowFacts{};
  bad_.reset();
  known_size_ = 0;
  start_read_ = false;  // a new run stores its own start
}

bool Series::read_at(int64_t offset, char* buf, size_t n, size_t& got) const {
  got = 0;
  while (got < n) {
    const ssize_t r =
        pread(fd_.get(), buf + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return true;
}

void Series::take_row(const char* p, const Row& r) {
  if (rows_ == 0) {
    std::memcpy(first_row_, p, kRowBytes);
    facts_.first_tod = r.tod;
  } else if (r.tod < prev_tod_) {
    breaks_.push_back(rows_);
    facts_.day_breaks = static_cast<int64_t>(breaks_.size());
  } else if (r.tod == prev_tod_) {
    facts_.repeated = true;
  }
  prev_tod_ = r.tod;
  facts_.last_tod = r.tod;
  if (blocks_.empty() || blocks_.back().rows == block_rows_) {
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
  blocks_.back().add(r.ch);
  ++rows_;
  facts_.rows = rows_;
}

namespace {

std::string describe_bad(const char* p, size_t n) {
  const void* nl = std::memchr(p, '\n', n);
  if (nl != nullptr) {
    const size_t len = static_cast<size_t>(static_cast<const char*>(nl) - p) + 1;
    if (len != kRowBytes) return "a line of " + std::to_string(len) + " bytes, not 90";
  } else if (n < kRowBytes) {
    return "a part-row of " + std::to_string(n) + " bytes (a torn last row?)";
  } else {
    return "no line end within 90 bytes";
  }
  return "not a row of the log format";
}

}  // namespace

Series::Change Series::update(bool growing, bool attributes_changed) {
  if (!fd_) return Change::kNone;
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) return Change::kNone;
  const int64_t size = st.st_size;
  Change change = Change::kNone;
  if (follow::started_over(fd_.get(), size, known_size_, rows_ > 0 ? first_row_ : nullptr)) {
    reset();
    change = Change::kReset;
  }
  known_size_ = size;
  if (attributes_changed) start_read_ = false;
  const int64_t rows_before = rows_;
  const bool had_bad = bad_.has_value();
  if (!bad_) {
    // On from the end of the last whole row, in chunks of whole rows.
    const size_t chunk = kChunkRows * kRowBytes;
    if (buf_.size() < chunk) buf_.resize(chunk);
    int64_t offset = rows_ * static_cast<int64_t>(kRowBytes);
    pending_ = 0;
    while (offset < size) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(size - offset, chunk));
      size_t got = 0;
      if (!read_at(offset, buf_.data(), want, got)) {
        bad_ = BadRow{rows_ + 1, std::string("cannot be read: ") + std::strerror(errno)};
        break;
      }
      size_t at = 0;
      Row r;
      for (; at + kRowBytes <= got; at += kRowBytes) {
        const char* p = buf_.data() + at;
        if (!parse_row(p, r)) {
          bad_ = BadRow{rows_ + 1, describe_bad(p, got - at)};
          break;
        }
        take_row(p, r);
      }
      if (bad_) break;
      offset += static_cast<int64_t>(at);
      if (got > at) {
        // A part-row at the end: still being written, or torn.
        pending_ = static_cast<int64_t>(got - at);
        const char* p = buf_.data() + at;
        if (!growing || std::memchr(p, '\n', got - at) != nullptr)
          bad_ = BadRow{rows_ + 1, describe_bad(p, got - at)};
        break;
      }
      if (got < want) break;  // the file shrank while we read
    }
  }
  const std::string note = dating_.note;
  const bool known = dating_.known;
  const int64_t first_day = dating_.first_day;
  redate(st);
  if (change == Change::kNone &&
      (rows_ != rows_before || bad_.has_value() != had_bad || note != dating_.note ||
       known != dating_.known || first_day != dating_.first_day))
    change = Change::kGrew;
  return change;
}

// Dates the rows from the stat update() took: the attribute is read only
// when it may have changed, the modification time converted only when it
// did and is needed (no start stamp).
void Series::redate(const struct stat& st) {
  if (!start_read_) {
    start_ = read_start(fd_.get());
    start_read_ = true;
  }
  if (!start_.stamp && st.st_mtim.tv_sec != mtime_sec_) {
    mtime_sec_ = st.st_mtim.tv_sec;
    const contract::LocalDayTime mtime = contract::local_day_time(st.st_mtim.tv_sec);
    mtime_day_ = mtime.day;
    mtime_tod_ = mtime.tod;
  }
  dating_ = date_file(facts_, start_, mtime_day_, mtime_tod_);
}

bool Series::row(int64_t i, Row& out) const {
  if (i < 0 || i >= rows_) return false;
  char p[kRowBytes];
  size_t got = 0;
  return read_at(i * static_cast<int64_t>(kRowBytes), p, kRowBytes, got) && got == kRowBytes &&
         parse_row(p, out);
}

int64_t Series::day_offset(int64_t i) const {
  return std::upper_bound(breaks_.begin(), breaks_.end(), i) - breaks_.begin();
}

void Series::time_text(int64_t i, int32_t tod, char* out, bool t_separator) const {
  char t[9];
  format_tod(tod, t);
  if (!dating_.known) {
    std::memcpy(out, t, 9);
    return;
  }
  format_date(dating_.first_day + day_offset(i), out);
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
