// The rows of one log file as tivanpub publishes them: read as they are
// written, each with its number in the file (from 1) and its time, dated as
// the viewer dates it; a new run that empties the file starts them over. A
// file cut back to fewer rows (the logger removing a row it could not store)
// is the same run while its first row is. A row is settled, there to stay,
// once the file changed again after it (the logger writes the next row only
// after this one's sync) or settle() says so. In a file the logger went on
// with after a stop (its runs listed) the rows are numbered on across its
// runs, each dated from its own run's start and with that run's number.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contract/run_list.h"
#include "contract/unique_fd.h"
#include "tivanpub/options.h"
#include "viewer/dates.h"
#include "viewer/row.h"

namespace tivanpub {

struct RowOut {
  int64_t number = 0;  // in the file, from 1
  std::string time;    // "2026-12-24T10:00:00+01:00"
  std::string clock;   // what dated it: "" the run's start, "file" its change time, "publisher"
  int run = 0;         // the run it belongs to, from 1, where the file lists its runs
  uint8_t readings[tivanview::kChannels] = {};
};

class LogSource {
 public:
  LogSource() = default;
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

  // Opens path read-only (a regular file of this user's only); false with
  // the reason.
  bool open(const std::string& path, std::string* why);
  int fd() const { return fd_.get(); }

  enum class Change { kNone, kGrew, kCutBack, kNewRun };
  // Takes the whole rows added since the last call; a part-row at the end is
  // waited for. attributes_changed: read the run's attributes again.
  Change update(bool attributes_changed);

  // Whole rows of the log format, from the first (up to a bad line).
  int64_t rows() const { return rows_; }
  // The rows known to stay; settle(): all of them (the file has been still).
  int64_t settled() const { return settled_; }
  void settle() { settled_ = rows_; }
  // The first line that is not a row: reading stops there until a new run.
  const std::optional<int64_t>& bad_line() const { return bad_line_; }
  // The run's start attribute as stored ("" when none), and its first row
  // (88 characters, "" while there is none).
  const std::string& run() const { return start_.text; }
  const std::string& first_row() const { return first_row_; }
  // What tells this run from others in messages: its start attribute, or for
  // a file without one, "file-DEV-INODE-HASH" of the file and its first row.
  std::string run_id() const;
  // The spans the file's range attribute gives, if any.
  const std::optional<Spans>& spans() const { return spans_; }
  // Whether the rows carry dates now.
  bool dated() const { return dating_.known; }

  // Row n (1 <= n <= rows()), read back from the file.
  bool row(int64_t n, RowOut* out) const;

 private:
  void reset();
  void read_attributes();
  Change check_start(int64_t size);
  void read_rows(int64_t size);

  contract::UniqueFd fd_;
  int64_t rows_ = 0;
  int64_t settled_ = 0;
  int64_t known_size_ = 0;
  std::optional<int64_t> bad_line_;
  char first_bytes_[tivanview::kRowBytes] = {};
  std::string first_row_;
  int32_t prev_tod_ = -1;
  std::vector<int64_t> breaks_;       // rows (from 0) that begin a new day
  std::vector<int64_t> steps_back_;   // rows after a step back within a day
  std::map<int32_t, int64_t> steps_;  // how often each step between rows occurs
  tivanview::RowFacts facts_;
  tivanview::StartAttribute start_;
  std::vector<contract::RunStart> runs_;  // the file's run list (none: one run)
  std::optional<Spans> spans_;
  tivanview::Dating dating_;
};

// "+01:00": the local zone's offset at a local date and time, or the
// fallback (minutes) where the zone gives none (a time that a clock change
// skipped); in an hour a change repeats, that of its first pass, or with
// second_pass of its second.
std::string utc_offset_text(int64_t day, int32_t tod, int fallback_min, bool second_pass = false);

}  // namespace tivanpub
