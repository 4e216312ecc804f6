// A card that plays a log file of the suite's own format back
// (contract/log_row.h).
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/log_row.h"
#include "tivand/card.h"

namespace tivand {

enum class ReplayPace {
  // The row of the current second's time of day; in a second with no row,
  // the latest row before it. A log of several days (a row whose time of
  // day is not after the one before it begins a day) plays one of them a
  // day, the first on the day of the first read, round and round.
  kTimeOfDay,
  // The next row each second from the first read on, looping at the end.
  kRows,
};

bool parse_replay_pace(const std::string& text, ReplayPace* pace);

using ReplayRow = contract::Row;

// Takes a log file's text apart as it comes, in pieces of any size, into
// rows; false with the first bad line's number and what is wrong with it.
class ReplayRowReader {
 public:
  explicit ReplayRowReader(std::vector<ReplayRow>* rows);
  bool feed(const char* data, size_t n, std::string* why);
  // At the end of the text: a line left without its end is refused, and so
  // is a text of no rows.
  bool finish(std::string* why);

 private:
  bool finish_line(bool at_end, std::string* why);
  std::vector<ReplayRow>* rows_;
  std::string partial_;     // the line so far, at most 91 bytes of it
  size_t partial_len_ = 0;  // its whole length
  int line_ = 0;
};

// The rows of a log file's whole text (a ReplayRowReader fed once).
bool parse_replay_rows(const std::string& text, std::vector<ReplayRow>* rows, std::string* why);

class ReplayCard : public Card {
 public:
  // Null with the reason when the file cannot be read or is not whole rows.
  static std::unique_ptr<ReplayCard> open(const std::string& path, ReplayPace pace,
                                          TriggerMode trigger, std::string* why);
  ReplayCard(std::string path, std::vector<ReplayRow> rows, ReplayPace pace, TriggerMode trigger);

  std::optional<uint8_t> read(int channel, int64_t now_us) override;
  std::string describe() const override { return "replay:" + path_; }
  std::string status_detail() const override;
  // A row plays for a second at least: the next second.
  int64_t next_change_us(int, int64_t now_us) const override {
    return std::min(own_trigger_change_us(now_us), (now_us / 1000000 + 1) * 1000000);
  }

  // The index of the row played at a local time.
  size_t row_at(int64_t now_us);

 private:
  std::string path_;
  std::vector<ReplayRow> rows_;
  std::vector<int64_t> position_;  // each row's second on the log's clock, rising
  int64_t days_ = 1;               // the days the log spans on that clock
  ReplayPace pace_;
  std::optional<int64_t> start_second_;  // the second (kRows) or day (kTimeOfDay) of the first read
  std::optional<size_t> last_row_;       // the row of the latest read, none before it
};

}  // namespace tivand
