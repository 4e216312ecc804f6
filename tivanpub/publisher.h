// tivanpub's work: the log file's rows to the broker in order, one at a
// time, each noted in the state file once the broker acknowledged it, so
// that a kill sends at most one row twice. While the broker is away the rows
// wait in the file.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "contract/signal_fd.h"
#include "contract/unique_fd.h"
#include "tivanpub/log_source.h"
#include "tivanpub/mqtt_link.h"
#include "tivanpub/options.h"
#include "tivanpub/state.h"
#include "viewer/follow.h"

namespace tivanpub {

// The wait before the next attempt to reach the broker, after an attempt
// that failed (the last wait last_ms, 0 before the first) or a connection
// that was lost: 0.5 s at first and after a connection was had, else twice
// the last wait, at most 5 s.
int next_retry_ms(int last_ms, bool was_connected);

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

  bool open_file();
  void resume(const PubState& saved, bool have_saved);
  bool on_file_events(uint32_t events);
  void check_replaced();
  void connect();
  void lose(const std::string& why);
  bool publish_next();
  bool note(int64_t row);
  int wait_ms() const;

  Options options_;
  std::string path_;  // absolute
  std::string topic_;
  LinkSettings link_settings_;
  std::string state_path_;
  contract::UniqueFd state_lock_;
  contract::SignalFd signals_;  // SIGTERM, SIGINT, SIGHUP

  LogSource source_;
  std::unique_ptr<follow::FileWatch> watch_;
  bool gone_ = false;  // the path no longer names the file followed

  std::unique_ptr<MqttLink> link_;
  bool was_connected_ = false;
  bool said_unreachable_ = false;
  std::string last_problem_;
  Clock::time_point next_attempt_{};
  int backoff_ms_ = 0;

  int64_t acked_ = 0;  // the last row of this run the broker acknowledged
  struct InFlight {
    int mid;
    int64_t row;
  };
  std::optional<InFlight> in_flight_;
  std::optional<int64_t> reported_bad_;
  bool failed_ = false;
};

}  // namespace tivanpub
