// tivanpub's own health for Prometheus, as a file in the text format for
// node_exporter's textfile collector (--metrics-file DIR/NAME.prom): rows
// published, the backlog, the last acknowledgement's time and whether it is
// connected. Replaced whole (a temporary file renamed over it), at most once
// a second while the figures change, and at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tivanpub {

struct HealthFigures {
  int64_t published = 0;     // rows acknowledged since the start
  int64_t backlog = 0;       // rows in the file not yet acknowledged
  double last_ack_time = 0;  // Unix time of the last acknowledgement, 0: none yet
  bool connected = false;
  int64_t refused = 0;  // refusals since the start
};

// The file's text for a topic.
std::string health_text(const std::string& topic, const HealthFigures& f);

class HealthFile {
 public:
  HealthFile(const std::string& path, const std::string& topic) : path_(path), topic_(topic) {}
  // Writes the figures when they changed and a second has passed since the
  // last write (force: now, as at the end). False with the reason when the
  // file cannot be written (said once by the caller).
  bool offer(const HealthFigures& f, bool force, std::string* why);
  bool active() const { return !path_.empty(); }

 private:
  std::string path_, topic_;
  std::string written_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace tivanpub
