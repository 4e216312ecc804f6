// The dated series of one log file, opened read-only. Rows have a fixed
// length, so row i lies at byte 90 * i: the series keeps no per-row data.
// It reads the file once, in chunks, and keeps only:
//   - per block of rows the minimum, maximum and sum of each channel, in at
//     most kMaxBlocks blocks (when the file outgrows them, neighbouring blocks
//     are merged and the block doubles), so that the memory stays bounded
//     whatever the file's size, and any range of rows reduces by reading its
//     whole blocks from here and only its two ends from the file;
//   - the rows at which a new day begins (the time of day went backwards);
//   - the first row that is not of the log format, if any.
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

#include "contract/unique_fd.h"
#include "viewer/dates.h"
#include "viewer/row.h"

namespace tivanview {

struct BadRow {
  int64_t line = 0;  // 1-based line number in the file
  std::string what;
};

// Minimum, maximum and sum of each channel over some rows.
struct Summary {
  uint8_t min[kChannels];
  uint8_t max[kChannels];
  uint64_t sum[kChannels];
  int64_t rows = 0;
  Summary() { clear(); }
  void clear();
  void add(const uint8_t* ch);
  void add(const Summary& other);
};

class Series {
 public:
  static constexpr int64_t kFirstBlockRows = 256;
  static constexpr size_t kMaxBlocks = 8192;

  explicit Series(int64_t first_block_rows = kFirstBlockRows, size_t max_blocks = kMaxBlocks);
  ~Series();
  Series(const Series&) = delete;
  Series& operator=(const Series&) = delete;

  // Opens path read-only; false with error set to the system's reason.
  bool open(const std::string& path, std::string* error);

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
  const std::optional<BadRow>& bad() const { return bad_; }
  int64_t pending_bytes() const { return pending_; }
  const Dating& dating() const { return dating_; }
  const RowFacts& facts() const { return facts_; }
  int64_t block_rows() const { return block_rows_; }
  size_t blocks() const { return blocks_.size(); }

  // Row i (0 <= i < rows()), read from the file.
  bool row(int64_t i, Row& out) const;
  // Day offset of row i from row 0 (the new days before it).
  int64_t day_offset(int64_t i) const;
  // Seconds of row i on a line that counts the days: day_offset * 86400 + tod.
  int64_t timeline(int64_t i, int32_t tod) const { return day_offset(i) * kDaySeconds + tod; }
  // "2026-12-24T09:30:05" when the dates are known, else "09:30:05" (20 bytes).
  void time_text(int64_t i, int32_t tod, char* out, bool t_separator = true) const;

  // Calls fn(index, const char* row_bytes) for rows [first, last), reading
  // the file in chunks; false on a read error. An fn that returns bool stops
  // the reading by returning false, and for_rows then returns false.
  template <typename Fn>
  bool for_rows(int64_t first, int64_t last, Fn fn) const;

  // The summary of rows [first, last); false when a read failed, out then
  // cleared.
  [[nodiscard]] bool summarize(int64_t first, int64_t last, Summary& out) const;

 private:
  bool read_at(int64_t offset, char* buf, size_t n, size_t& got) const;
  void reset();
  void take_row(const char* p, const Row& r);
  void redate(const struct stat& st);

  contract::UniqueFd fd_;
  int64_t first_block_rows_;
  size_t max_blocks_;
  int64_t block_rows_;
  std::vector<Summary> blocks_;  // the last one may be partly filled
  std::vector<int64_t> breaks_;  // rows that begin a new day
  int64_t rows_ = 0;
  int64_t pending_ = 0;  // bytes of a part-row at the end
  char first_row_[kRowBytes] = {};
  int32_t prev_tod_ = -1;
  RowFacts facts_;
  Dating dating_;
  StartAttribute start_;     // the run's start attribute, as last read
  bool start_read_ = false;  // start_ is the file's (read since the last reset)
  int64_t mtime_sec_ = -1;   // the modification time last dated, and
  int64_t mtime_day_ = 0;    // its local date and time of day
  int32_t mtime_tod_ = 0;
  std::optional<BadRow> bad_;
  int64_t known_size_ = 0;
  mutable std::vector<char> buf_;
};

// Reads rows in chunks of about 1 MB, forward through the file.
constexpr size_t kChunkRows = 11650;

template <typename Fn>
bool Series::for_rows(int64_t first, int64_t last, Fn fn) const {
  for (int64_t i = first; i < last;) {
    const int64_t n = std::min<int64_t>(last - i, static_cast<int64_t>(kChunkRows));
    if (buf_.size() < static_cast<size_t>(n) * kRowBytes)
      buf_.resize(static_cast<size_t>(n) * kRowBytes);
    size_t got = 0;
    if (!read_at(i * static_cast<int64_t>(kRowBytes), buf_.data(),
                 static_cast<size_t>(n) * kRowBytes, got) ||
        got < static_cast<size_t>(n) * kRowBytes)
      return false;
    for (int64_t j = 0; j < n; ++j) {
      if constexpr (std::is_same_v<decltype(fn(i, buf_.data())), bool>) {
        if (!fn(i + j, buf_.data() + j * kRowBytes)) return false;
      } else {
        fn(i + j, buf_.data() + j * kRowBytes);
      }
    }
    i += n;
  }
  return true;
}

}  // namespace tivanview
