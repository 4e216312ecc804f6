#include "tivand/replay_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contract/unique_fd.h"

namespace tivand {

namespace {

using contract::kDaySeconds;
using contract::kRowBytes;
constexpr int64_t kSecondUs = 1'000'000;

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - (a % b < 0 ? 1 : 0);
}

}  // namespace

bool parse_replay_pace(const std::string& text, ReplayPace* pace) {
  if (text == "time") {
    *pace = ReplayPace::kTimeOfDay;
  } else if (text == "rows") {
    *pace = ReplayPace::kRows;
  } else {
    return false;
  }
  return true;
}

ReplayRowReader::ReplayRowReader(std::vector<ReplayRow>* rows) : rows_(rows) {
  rows_->clear();
}

bool ReplayRowReader::feed(const char* data, size_t n, std::string* why) {
  while (n > 0) {
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
    const size_t take = lf ? static_cast<size_t>(lf - data) + 1 : n;
    // A line is never kept past 90 bytes: a longer one is refused by its length.
    if (partial_.size() < kRowBytes + 1)
      partial_.append(data, std::min(take, kRowBytes + 1 - partial_.size()));
    partial_len_ += take;
    data += take;
    n -= take;
    // Refused as soon as it is too long: not read on to its end.
    if ((lf || partial_len_ > kRowBytes) && !finish_line(false, why)) return false;
  }
  return true;
}

bool ReplayRowReader::finish(std::string* why) {
  if (partial_len_ > 0 && !finish_line(true, why)) return false;
  if (rows_->empty()) {
    *why = "has no rows (a log file of 90-byte lines)";
    return false;
  }
  return true;
}

bool ReplayRowReader::finish_line(bool at_end, std::string* why) {
  ++line_;
  std::string what;
  ReplayRow row;
  if (partial_len_ > kRowBytes) {
    what = "is longer than 90 bytes";
  } else if (partial_len_ != kRowBytes || at_end) {
    what = "is " + std::to_string(partial_len_) + " bytes" + (at_end ? " with no line end" : "") +
           ", not 90";
  } else if (const contract::RowCheck check = contract::check_row(partial_.data(), row);
             check.fault != contract::RowFault::kNone) {
    what = contract::row_fault_text(check);
  } else {
    rows_->push_back(row);
    partial_.clear();
    partial_len_ = 0;
    return true;
  }
  *why = "line " + std::to_string(line_) + " " + what +
         " (each line is \"HH MM SS\", sixteen \"  NNN\" and CR LF, 90 bytes)";
  return false;
}

bool parse_replay_rows(const std::string& text, std::vector<ReplayRow>* rows, std::string* why) {
  ReplayRowReader reader(rows);
  return reader.feed(text.data(), text.size(), why) && reader.finish(why);
}

std::unique_ptr<ReplayCard> ReplayCard::open(const std::string& path, ReplayPace pace,
                                             TriggerMode trigger, std::string* why) {
  // Never blocking and never reading without end: only a regular file is
  // taken (not a FIFO, not /dev/zero), and no more than its size when opened.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *why = "replay file " + path + " is not a regular file (give a log file of 90-byte rows)";
    return nullptr;
  }
  contract::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd || fstat(fd.get(), &st) != 0) {
    *why = "cannot read replay file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "replay file " + path + " is not a regular file (give a log file of 90-byte rows)";
    return nullptr;
  }
  // Read in pieces and taken apart as it comes, so that a bad file is refused
  // at its first bad line (a large sparse file at its first) and the rows,
  // 20 bytes each, are all that is kept of 90 bytes of file.
  const size_t size = static_cast<size_t>(st.st_size);
  std::vector<ReplayRow> rows;
  rows.reserve(size / kRowBytes);
  ReplayRowReader reader(&rows);
  std::string what;
  std::vector<char> buf(1 << 16);
  for (size_t got = 0; got < size;) {
    const ssize_t n = ::read(fd.get(), buf.data(), std::min(buf.size(), size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read replay file " + path + ": " + std::strerror(errno);
      return nullptr;
    }
    if (n == 0) break;  // shrunk since
    got += static_cast<size_t>(n);
    if (!reader.feed(buf.data(), static_cast<size_t>(n), &what)) break;
  }
  if (!what.empty() || !reader.finish(&what)) {
    *why = "replay file " + path + ": " + what;
    return nullptr;
  }
  return std::make_unique<ReplayCard>(path, std::move(rows), pace, trigger);
}

ReplayCard::ReplayCard(std::string path, std::vector<ReplayRow> rows, ReplayPace pace,
                       TriggerMode trigger)
    : Card(trigger), path_(std::move(path)), rows_(std::move(rows)), pace_(pace) {
  // Each row's place on the log's own clock: a row whose time of day is not
  // after the one before it (midnight passed, or the clock went back)
  // begins the log's next day.
  int64_t day = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (i > 0 && rows_[i].tod <= rows_[i - 1].tod) ++day;
    position_.push_back(day * kDaySeconds + rows_[i].tod);
  }
  days_ = day + 1;
}

size_t ReplayCard::row_at(int64_t now_us) {
  const int64_t second = floor_div(now_us, kSecondUs);
  if (pace_ == ReplayPace::kRows) {
    if (!start_second_) start_second_ = second;
    int64_t n = static_cast<int64_t>(rows_.size());
    int64_t i = (second - *start_second_) % n;
    return static_cast<size_t>(i < 0 ? i + n : i);
  }
  // The day of the first read plays the log's first day, the next day its
  // second, and so on round; each second the latest row at or before it.
  const int64_t today = floor_div(second, kDaySeconds);
  if (!start_second_) start_second_ = today;
  int64_t log_day = (today - *start_second_) % days_;
  if (log_day < 0) log_day += days_;
  const int64_t pos = log_day * kDaySeconds + (second - today * kDaySeconds);
  auto it = std::upper_bound(position_.begin(), position_.end(), pos);
  // Before the log's first row: its last, round the end.
  return it == position_.begin() ? rows_.size() - 1
                                 : static_cast<size_t>(it - position_.begin() - 1);
}

std::optional<uint8_t> ReplayCard::read(int channel, int64_t now_us) {
  last_row_ = row_at(now_us);
  return rows_[*last_row_].ch[channel & 15];
}

std::string ReplayCard::status_detail() const {
  std::string s = "replay " + path_ + ", " + std::to_string(rows_.size()) + " rows";
  if (pace_ == ReplayPace::kRows) {
    s += ", pace rows";
  } else {
    s += ", pace time, " + std::to_string(days_) + (days_ == 1 ? " day" : " days");
  }
  if (last_row_) {
    const ReplayRow& r = rows_[*last_row_];
    char at[16];
    std::snprintf(at, sizeof at, "%02d %02d %02d", r.tod / 3600, r.tod / 60 % 60, r.tod % 60);
    s += ", last row " + std::to_string(*last_row_ + 1) + " (" + at + ")";
  }
  return s + "\n" + Card::status_detail();
}

}  // namespace tivand
