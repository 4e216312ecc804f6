#include "tivand/replay_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/unique_fd.h"

namespace tivand {

namespace {

constexpr size_t kRowBytes = 90;
constexpr int64_t kSecondUs = 1'000'000;
constexpr int64_t kDaySeconds = 86'400;

bool digits(const char* p, int n, int* value) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

// One 90-byte row; the reason when it is not one.
bool parse_row(const char* p, ReplayRow* row, std::string* why) {
  int h, m, s;
  if (!digits(p, 2, &h) || p[2] != ' ' || !digits(p + 3, 2, &m) || p[5] != ' ' ||
      !digits(p + 6, 2, &s) || h > 23 || m > 59 || s > 59) {
    *why = "does not start with a time of day \"HH MM SS\"";
    return false;
  }
  row->second_of_day = h * 3600 + m * 60 + s;
  for (int c = 0; c < 16; ++c) {
    const char* f = p + 8 + 5 * c;
    int v;
    if (f[0] != ' ' || f[1] != ' ' || !digits(f + 2, 3, &v) || v > 255) {
      *why = "reading " + std::to_string(c) + " is not two spaces and three digits 000-255";
      return false;
    }
    row->values[c] = static_cast<uint8_t>(v);
  }
  if (p[88] != '\r' || p[89] != '\n') {
    *why = "does not end in CR LF after the 16th reading";
    return false;
  }
  return true;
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

bool parse_replay_rows(const std::string& text, std::vector<ReplayRow>* rows, std::string* why) {
  rows->clear();
  size_t pos = 0;
  for (int line = 1; pos < text.size(); ++line) {
    size_t lf = text.find('\n', pos);
    size_t len = lf == std::string::npos ? text.size() - pos : lf + 1 - pos;
    std::string what;
    ReplayRow row;
    if (len != kRowBytes) {
      what = "is " + std::to_string(len) + " bytes" +
             (lf == std::string::npos ? " with no line end" : "") + ", not 90";
    } else if (!parse_row(text.data() + pos, &row, &what)) {
      // what says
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
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  std::stable_sort(by_time_.begin(), by_time_.end(), [this](size_t a, size_t b) {
    return rows_[a].second_of_day < rows_[b].second_of_day;
  });
  auto same_second = [this](size_t a, size_t b) {
    return rows_[a].second_of_day == rows_[b].second_of_day;
  };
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
                             [this](int64_t s, size_t r) { return s < rows_[r].second_of_day; });
  return it == by_time_.begin() ? by_time_.back() : *(it - 1);
}

std::optional<uint8_t> ReplayCard::read(int channel, int64_t now_us) {
  last_row_ = row_at(now_us);
  return rows_[*last_row_].values[channel & 15];
}

std::string ReplayCard::status_detail() const {
  std::string s = "replay " + path_ + ", " + std::to_string(rows_.size()) + " rows, pace " +
                  (pace_ == ReplayPace::kRows ? "rows" : "time");
  if (last_row_) {
    const ReplayRow& r = rows_[*last_row_];
    char at[16];
    std::snprintf(at, sizeof at, "%02d %02d %02d", r.second_of_day / 3600,
                  r.second_of_day / 60 % 60, r.second_of_day % 60);
    s += ", last row " + std::to_string(*last_row_ + 1) + " (" + at + ")";
  }
  return s + "\n" + Card::status_detail();
}

}  // namespace tivand
