// The dated series of one log file, opened read-only. Rows have a fixed
// length, so the series keeps no per-row data: row i lies at a byte offset
// computed from the stretch of rows it belongs to (a new stretch begins after
// each line that is not a row, which is skipped). It reads the file once, in
// chunks, and keeps only:
//   - per block of rows the minimum, maximum and sum of each channel, in at
//     most kMaxBlocks blocks (when the file outgrows them, neighbouring blocks
//     are merged and the block doubles), so that the memory stays bounded
//     whatever the file's size, and any range of rows reduces by reading its
//     whole blocks from here and only its two ends from the file;
//   - the timeline: the rows where the step between rows is not the usual
//     one (gaps, new days, clock changes);
//   - the lines skipped (how many, and the first kMaxBadRows of them).
// Per-row values (the cursor, zoomed-in views, exports) are read back from
// the file on demand.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "contract/channel_spans.h"
#include "contract/run_list.h"
#include "contract/unique_fd.h"
#include "viewer/dates.h"
#include "viewer/row.h"
#include "viewer/scan.h"
#include "viewer/timeline.h"

namespace tivanview {

struct BadRow {
  int64_t line = 0;  // 1-based line number in the file
  std::string what;
};

constexpr size_t kMaxBadRows = 10;

using contract::UniqueFd;

class Series {
 public:
  static constexpr int64_t kFirstBlockRows = 256;
  static constexpr size_t kMaxBlocks = 8192;

  explicit Series(int64_t first_block_rows = kFirstBlockRows, size_t max_blocks = kMaxBlocks);
  Series(const Series&) = delete;
  Series& operator=(const Series&) = delete;

  // Opens path read-only; false with error set to the system's reason.
  bool open(const std::string& path, std::string* error);
  // Sums of squares kept in the blocks too (for the standard deviations),
  // from the next reading of the file on.
  void set_squares(bool on) { squares_ = on; }
  // The zone whose rules tell daylight-saving changes (tests set their own).
  void set_zone(ZoneOffset zone) { zone_ = std::move(zone); }

  enum class Change { kNone, kGrew, kReset };
  // Reads what was added since the last call (everything at first). With
  // growing set, a part-row at the end is taken as still being written and
  // waited for; otherwise it is reported as bad. A file that got shorter, or
  // whose first row changed, starts over (a new run emptied it). The start
  // attribute is read again after such a start-over, or when
  // attributes_changed says so (IN_ATTRIB).
  Change update(bool growing, bool attributes_changed = false);

  int fd() const { return fd_.get(); }
  int64_t rows() const { return rows_; }
  // Lines that are not rows: how many were skipped, and the first of them.
  int64_t bad_count() const { return bad_count_; }
  const std::vector<BadRow>& bad_rows() const { return bad_rows_; }
  // The file's line ends are LF only (a converted file).
  bool lf_only() const { return stride_ == kLfRowBytes; }
  int64_t pending_bytes() const { return pending_; }
  const Dating& dating() const { return dating_; }
  const Timeline& timeline() const { return timeline_; }
  int64_t block_rows() const { return block_rows_; }
  size_t blocks() const { return blocks_.size(); }
  // The readings' spans in volts stored with the file, as its text (empty
  // when none).
  const std::string& range_attribute() const { return range_text_; }

  // Row i (0 <= i < rows()), read from the file.
  bool row(int64_t i, Row& out) const;
  // The chart's time line: the seconds passed (the timeline's axis) when
  // the rows' time of day advances, dated or not; else one step per row.
  bool time_axis() const { return time_axis_; }
  int64_t axis(int64_t i) const { return time_axis() ? timeline_.axis(i) : i; }
  // The first row at axis time t or later (rows() when none).
  int64_t row_at_axis(int64_t t) const;
  // The axis time at which the file ends: its last row's, plus one step.
  int64_t axis_end() const;
  // Row i's local time: days since 1970 x 86400 + time of day (the day
  // counted from row 0 when the dates are not known).
  int64_t wall(int64_t i) const { return timeline_.wall(i); }
  // "2026-12-24T09:30:05" when the dates are known, else "09:30:05" (20 bytes).
  void time_text(int64_t i, char* out, bool t_separator = true) const;

  // Calls fn(index, const char* row_bytes) for rows [first, last), reading
  // the file in chunks; false on a read error. An fn that returns bool stops
  // the reading by returning false, and for_rows then returns false.
  template <typename Fn>
  bool for_rows(int64_t first, int64_t last, Fn fn) const;

  // Why the last reading back of rows failed: its errno, ENODATA when the
  // file no longer held them (cut short while read); 0 while none has.
  int read_error() const { return read_error_; }

  // The summary of rows [first, last) (its squares whole only with
  // set_squares): the blocks inside it as kept, only its two ends read from
  // the file. False when a read failed, out then cleared.
  [[nodiscard]] bool summarize(int64_t first, int64_t last, Summary& out) const;

 private:
  // Rows [row, next stretch's row) lie from byte offset on, stride apart.
  struct Stretch {
    int64_t row = 0;
    int64_t offset = 0;
  };

  bool read_at(int64_t offset, char* buf, size_t n, size_t& got) const;
  // Rows already counted, read back: false, with read_error_ set, unless all
  // n bytes are there.
  bool read_whole(int64_t offset, char* buf, size_t n) const;
  int64_t offset_of(int64_t i) const;
  void reset();
  void read_rows(int64_t size, bool growing);
  size_t take_rows(const char* p, size_t n);
  void new_block();
  void skip_line(const char* p, size_t n, int64_t& offset, bool at_end, bool growing, bool& stop);
  void note_bad(const std::string& what);
  void rescan_times();
  void redate(const struct stat& st);

  contract::UniqueFd fd_;
  ZoneOffset zone_ = local_zone_offset;
  int64_t first_block_rows_;
  size_t max_blocks_;
  int64_t block_rows_;
  std::vector<Summary> blocks_;  // the last one may be partly filled
  std::vector<Stretch> stretches_;
  size_t stride_ = kRowBytes;
  int64_t rows_ = 0;
  int64_t next_offset_ = 0;   // where the unread bytes begin
  int64_t lines_ = 0;         // lines read (rows and skipped lines)
  bool in_bad_line_ = false;  // within a skipped line whose end is not read yet
  int64_t pending_ = 0;       // bytes of a part-row at the end
  std::string first_row_;
  Timeline timeline_;
  Dating dating_;
  bool time_axis_ = false;
  bool squares_ = false;
  StartAttribute start_;                  // the run's start attribute, as last read
  std::vector<contract::RunStart> runs_;  // the run list attribute, as last read
  std::string range_text_;                // the user.tivan.range attribute
  bool start_read_ = false;               // start_ is the file's (read since the last reset)
  int64_t mtime_sec_ = -1;                // the modification time last dated, and
  int64_t mtime_day_ = 0;                 // its local date and time of day
  int32_t mtime_tod_ = 0;
  int64_t bad_count_ = 0;
  std::vector<BadRow> bad_rows_;
  int64_t known_size_ = 0;
  mutable std::vector<char> buf_;
  mutable int read_error_ = 0;
  std::vector<int32_t> tods_;
  std::vector<uint32_t> noted_;  // the scan's rows off the usual step
};

// Reads rows in chunks of about 1 MB, forward through the file.
constexpr size_t kChunkRows = 11650;

template <typename Fn>
bool Series::for_rows(int64_t first, int64_t last, Fn fn) const {
  const int64_t stride = static_cast<int64_t>(stride_);
  for (int64_t i = std::max<int64_t>(first, 0); i < last;) {
    // Within the stretch of row i.
    auto next = std::upper_bound(stretches_.begin(), stretches_.end(), i,
                                 [](int64_t r, const Stretch& s) { return r < s.row; });
    const int64_t stretch_end = next == stretches_.end() ? rows_ : next->row;
    const int64_t n = std::min(
        {last - i, static_cast<int64_t>(kChunkRows), std::max<int64_t>(stretch_end - i, 1)});
    const size_t bytes = static_cast<size_t>(n * stride);
    if (buf_.size() < bytes) buf_.resize(bytes);
    if (!read_whole(offset_of(i), buf_.data(), bytes)) return false;
    for (int64_t j = 0; j < n; ++j) {
      if constexpr (std::is_same_v<decltype(fn(i, buf_.data())), bool>) {
        if (!fn(i + j, buf_.data() + j * stride)) return false;
      } else {
        fn(i + j, buf_.data() + j * stride);
      }
    }
    i += n;
  }
  return true;
}

}  // namespace tivanview
