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

constexpr int64_t kSecondUs = 1'000'000;
using contract::kDaySeconds;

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

bool parse_replay_rows(const std::string& text, std::vector<ReplayRow>* rows, std::string* why) {
  rows->clear();
  size_t pos = 0;
  for (int line = 1; pos < text.size(); ++line) {
    size_t lf = text.find('\n', pos);
    size_t len = lf == std::string::npos ? text.size() - pos : lf + 1 - pos;
    std::string what;
    contract::Row row;
    if (len != contract::kRowBytes) {
      what = "is " + std::to_string(len) + " bytes" +
             (lf == std::string::npos ? " with no line end" : "") + ", not 90";
    } else if (const contract::RowCheck check = contract::check_row(text.data() + pos, row);
               check.fault != contract::RowFault::kNone) {
      what = contract::row_fault_text(check);
    } else {
      rows->push_back(row);
      pos += len;
      continue;
    }
    *why = "line " + std::to_string(line) + " " + what +
           " (each line is \"HH MM SS\", sixteen \"  NNN\" and CR LF, 90 bytes)";
    return false;
  }
  if (rows->empty()) {
    *why = "has no rows (a log file of 90-byte lines)";
    return false;
  }
  return true;
}

std::unique_ptr<ReplayCard> ReplayCard::open(const std::string& path, ReplayPace pace,
                                             TriggerMode trigger, std::string* why) {
  contract::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    *why = "cannot read replay file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The file read once, straight into one string of its size (it may be a
  // year of rows, some 233 MB). What lies past that size (a file that grew,
  // a pipe, which has none) is read on to the end in pieces.
  std::string text(static_cast<size_t>(std::max<off_t>(st.st_size, 0)), '\0');
  size_t got = 0;
  char more[65536];
  for (;;) {
    const bool within = got < text.size();
    ssize_t n = ::read(fd.get(), within ? text.data() + got : more,
                       within ? text.size() - got : sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read replay file " + path;
      return nullptr;
    }
    if (n == 0) break;
    if (!within) text.append(more, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  std::vector<ReplayRow> rows;
  std::string what;
  if (!parse_replay_rows(text, &rows, &what)) {
    *why = "replay file " + path + ": " + what;
    return nullptr;
  }
  return std::make_unique<ReplayCard>(path, std::move(rows), pace, trigger);
}

ReplayCard::ReplayCard(std::string path, std::vector<ReplayRow> rows, ReplayPace pace,
                       TriggerMode trigger)
    : path_(std::move(path)), rows_(std::move(rows)), pace_(pace), trigger_(trigger) {
  for (size_t i = 0; i < rows_.size(); ++i) by_time_.push_back(i);
  std::stable_sort(by_time_.begin(), by_time_.end(),
                   [this](size_t a, size_t b) { return rows_[a].tod < rows_[b].tod; });
  auto same_second = [this](size_t a, size_t b) { return rows_[a].tod == rows_[b].tod; };
  by_time_.erase(std::unique(by_time_.begin(), by_time_.end(), same_second), by_time_.end());
}

size_t ReplayCard::row_at(int64_t now_us) {
  int64_t second = now_us / kSecondUs - (now_us % kSecondUs < 0 ? 1 : 0);
  if (pace_ == ReplayPace::kRows) {
    if (!start_second_) start_second_ = second;
    int64_t n = static_cast<int64_t>(rows_.size());
    int64_t i = (second - *start_second_) % n;
    return static_cast<size_t>(i < 0 ? i + n : i);
  }
  int64_t sod = second % kDaySeconds;
  if (sod < 0) sod += kDaySeconds;
  // The latest row at or before this second; before the first, the day's last.
  auto it = std::upper_bound(by_time_.begin(), by_time_.end(), sod,
                             [this](int64_t s, size_t r) { return s < rows_[r].tod; });
  return it == by_time_.begin() ? by_time_.back() : *(it - 1);
}

std::optional<uint8_t> ReplayCard::read(int channel, int64_t now_us) {
  last_row_ = row_at(now_us);
  return rows_[*last_row_].ch[channel & 15];
}

std::string ReplayCard::status_detail() const {
  std::string s = "replay " + path_ + ", " + std::to_string(rows_.size()) + " rows, pace " +
                  (pace_ == ReplayPace::kRows ? "rows" : "time");
  if (last_row_) {
    const contract::Row& r = rows_[*last_row_];
    char at[contract::kRowTimeBytes + 1] = {};
    contract::put_row_time(at, r.tod / 3600, r.tod / 60 % 60, r.tod % 60);
    s += ", last row " + std::to_string(*last_row_ + 1) + " (" + at + ")";
  }
  return s + "\n" + Card::status_detail();
}

}  // namespace tivand
