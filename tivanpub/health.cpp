/*
 * Renders the publisher's figures as Prometheus text and replaces the metrics file with it.
 * HealthFile::offer compares the new text with the last one written, fills a temporary file and
 * renames it into place. Only a success updates written_ and last_, so a failed write is tried
 * again at the next offer.
 */
#include "tivanpub/health.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contract/unique_fd.h"
#include "tivanpub/payload.h"

namespace tivanpub {

std::string health_text(const std::string& topic, const HealthFigures& f) {
  // A label value is a JSON-like string: backslash, quote and line end escaped.
  std::string label = json_string(topic);
  // Ends in a space so that each value can follow directly, as in {topic="a/b"} 12.
  const std::string l = "{topic=" + label + "} ";
  char ack[64];
  // Fixed notation with milliseconds: 1700000000.5 becomes 1700000000.500.
  std::snprintf(ack, sizeof ack, "%.3f", f.last_ack_time);
  return "# HELP tivanpub_rows_published_total Rows the broker acknowledged since tivanpub "
         "started\n# TYPE tivanpub_rows_published_total counter\ntivanpub_rows_published_total" +
         l + std::to_string(f.published) +
         "\n# HELP tivanpub_backlog_rows Rows in the file the broker has not acknowledged yet\n"
         "# TYPE tivanpub_backlog_rows gauge\ntivanpub_backlog_rows" +
         l + std::to_string(f.backlog) +
         "\n# HELP tivanpub_last_ack_timestamp_seconds When the broker last acknowledged a row "
         "(0: not since the start)\n# TYPE tivanpub_last_ack_timestamp_seconds gauge\n"
         "tivanpub_last_ack_timestamp_seconds" +
         l + ack +
         "\n# HELP tivanpub_connected 1 while connected to the broker\n"
         "# TYPE tivanpub_connected gauge\ntivanpub_connected" +
         l + (f.connected ? "1" : "0") +
         "\n# HELP tivanpub_refusals_total Rows the broker refused (reason code 0x80 or above)\n"
         "# TYPE tivanpub_refusals_total counter\ntivanpub_refusals_total" +
         l + std::to_string(f.refused) + "\n";
}

bool HealthFile::offer(const HealthFigures& f, bool force, std::string* why) {
  if (path_.empty()) return true;
  const auto now = std::chrono::steady_clock::now();
  const std::string text = health_text(topic_, f);
  // force skips only the one-second wait; unchanged text is still not rewritten. A change held
  // back here is picked up by a later offer.
  if (text == written_ || (!force && now - last_ < std::chrono::seconds(1))) return true;
  // In the same folder, so the rename stays within one file system and readers see the old or the
  // new file whole. The collector reads only names ending in .prom.
  const std::string tmp = path_ + ".tmp";
  contract::UniqueFd fd(
      open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  bool ok = static_cast<bool>(fd);
  for (size_t at = 0; ok && at < text.size();) {
    const ssize_t n = write(fd.get(), text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as failed, or the loop would not end.
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
    *why = "cannot write " + path_ + ": " + std::strerror(errno);
    // After the message is built, since unlink may change errno.
    if (fd) unlink(tmp.c_str());
    return false;
  }
  written_ = text;
  last_ = now;
  return true;
}

}  // namespace tivanpub
