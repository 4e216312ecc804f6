// A card that plays a log file of the suite's own format back
// (contract/log_row.h).
#pragma once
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
  // the latest row before it, wrapping around midnight.
  kTimeOfDay,
  // The next row each second from the first read on, looping at the end.
  kRows,
};

bool parse_replay_pace(const std::string& text, ReplayPace* pace);

using ReplayRow = contract::Row;

// The rows of a log file's text; false with the first bad line's number and
// what is wrong with it.
bool parse_replay_rows(const std::string& text, std::vector<ReplayRow>* rows, std::string* why);

class ReplayCard : public Card {
 public:
  // Null with the reason when the file cannot be read or is not whole rows.
  static std::unique_ptr<ReplayCard> open(const std::string& path, ReplayPace pace,
                                          TriggerMode trigger, std::string* why);
  ReplayCard(std::string path, std::vector<ReplayRow> rows, ReplayPace pace, TriggerMode trigger);

  std::optional<uint8_t> read(int channel, int64_t now_us) override;
  bool trigger_on(int64_t now_us) override { return trigger_state(trigger_, now_us); }
  std::string describe() const override { return "replay:" + path_; }
  TriggerMode trigger_mode() const override { return trigger_; }
  std::string status_detail() const override;

  // The index of the row played at a local time.
  size_t row_at(int64_t now_us);

 protected:
  void change_trigger(TriggerMode mode) override { trigger_ = mode; }

 private:
  std::string path_;
  std::vector<ReplayRow> rows_;
  std::vector<size_t> by_time_;  // row indexes by time of day; the first row of each second
  ReplayPace pace_;
  TriggerMode trigger_;
  std::optional<int64_t> start_second_;  // kRows: the second of the first read
  std::optional<size_t> last_row_;       // the row of the latest read, none before it
};

}  // namespace tivand
