// tivanpub's work: the log file's rows to the broker in order, a window of
// them in flight, the last one acknowledged noted in the state file once per
// batch of acknowledgements, so that a kill sends at most a window's rows
// twice. While the broker is away or refuses them the rows wait in the file.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "contract/signal_fd.h"
#include "contract/unique_fd.h"
#include "tivanpub/health.h"
#include "tivanpub/log_source.h"
#include "tivanpub/mqtt_link.h"
#include "tivanpub/newest.h"
#include "tivanpub/options.h"
#include "tivanpub/resume.h"
#include "tivanpub/state.h"
#include "tivanpub/window.h"
#include "viewer/follow.h"

namespace tivanpub {

// The wait before the next attempt of a back-off: its step (*step_ms, 0
// before the first) is first_ms at first and when start_over (the attempt
// before had succeeded: a connection was had), else twice the last step, at
// most max_ms; the wait is drawn between half the step and the whole, so
// that a lab's benches do not all come back at once.
int next_retry_ms(int* step_ms, bool start_over, int first_ms, int max_ms, std::mt19937& rng);
// The back-off's steps between attempts to reach the broker.
constexpr int kFirstRetryMs = 500;
constexpr int kMaxRetryMs = 5000;

class Publisher {
 public:
  explicit Publisher(const Options& options);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Opens the file, the state and the signals; false after one line on
  // standard error.
  bool set_up(const std::string& password);
  // Publishes until SIGTERM, SIGINT or SIGHUP (status 0), or a failure (1).
  int run();

 private:
  using Clock = std::chrono::steady_clock;

  bool take_state();
  bool follow_choice();
  bool open_file();
  bool resume_file(bool from_start);
  bool choose_file();
  FileNow file_now() const;
  bool on_file_events(uint32_t events);
  void check_replaced();
  void connect();
  void lose(const std::string& why);
  bool publish_more();
  bool take_answers();
  void refused(int64_t row, int reason);
  void check_timeouts();
  void finish_window(int timeout_ms);
  void offer_health(bool force);
  void new_run();
  void cut_back();
  bool note(int64_t row);
  int wait_ms() const;

  Options options_;
  std::string path_;                  // absolute; empty while a folder holds no file yet
  std::string name_;                  // the file as messages name it
  std::optional<FileChoice> choice_;  // a folder or a pattern: its newest file
  std::unique_ptr<DirWatch> dir_watch_;
  bool other_changed_ = false;  // another file there changed since the last look
  bool starting_ = true;
  std::string topic_;
  LinkSettings link_settings_;
  std::string state_path_;
  std::vector<PubState> states_;  // every broker's, as saved
  std::string broker_addresses_;
  contract::UniqueFd state_lock_;
  contract::SignalFd signals_;  // SIGTERM, SIGINT, SIGHUP

  LogSource source_;
  std::unique_ptr<follow::FileWatch> watch_;
  bool gone_ = false;                            // the path no longer names the file followed
  Clock::time_point changed_at_ = Clock::now();  // the file's last change seen
  std::optional<std::array<uint64_t, 4>> refused_file_;  // dev, inode, owner, mode of one refused

  std::unique_ptr<MqttLink> link_;
  Clock::time_point connecting_since_{};
  bool was_connected_ = false;
  bool said_unreachable_ = false;
  std::string last_problem_;
  Clock::time_point next_attempt_{};
  int backoff_ms_ = 0;
  std::mt19937 jitter_{std::random_device{}()};

  Window window_;
  std::string run_id_;  // the run's, for the messages
  int64_t noted_ = -1;  // the row last noted in the state file
  // A row the broker refused: nothing is sent until held_until_.
  Clock::time_point held_until_{};
  int refused_backoff_ms_ = 0;
  int last_refusal_ = 0;  // its reason code, 0 once rows are taken again
  std::optional<int64_t> reported_bad_;
  HealthFile health_{"", ""};
  HealthFigures figures_;
  bool said_health_ = false;
  bool failed_ = false;
};

}  // namespace tivanpub
