#include "tivanpub/publisher.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tivanpub/payload.h"

namespace tivanpub {

namespace {

// The keepalive's clock (30 s) is looked at this often while connected or
// connecting.
constexpr int kMiscMs = 5000;
constexpr int kGoneCheckMs = 1000;

std::string host_name() {
  char h[256] = {};
  if (gethostname(h, sizeof h - 1) != 0 || h[0] == '\0') return "localhost";
  return h;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

Publisher::Publisher(const Options& options) : options_(options) {}

Publisher::~Publisher() = default;

bool Publisher::set_up(const std::string& password) {
  path_ = absolute(options_.file);
  topic_ = options_.topic.empty() ? default_topic(host_name(), options_.file) : options_.topic;
  link_settings_.broker = options_.broker;
  link_settings_.cafile = options_.cafile;
  link_settings_.password = password;
  link_settings_.status_topic = topic_ + "/status";

  std::string why;
  static constexpr int kEnds[] = {SIGTERM, SIGINT, SIGHUP};
  if (!signals_.open(kEnds, &why)) {
    std::fprintf(stderr, "tivanpub: signals: %s\n", why.c_str());
    return false;
  }

  const std::string dir = state_dir(&why);
  if (dir.empty()) {
    std::fprintf(stderr, "tivanpub: state folder: %s\n", why.c_str());
    return false;
  }
  state_path_ = state_path(dir, topic_);
  state_lock_ = lock_state(state_path_, &why);
  if (!state_lock_) {
    std::fprintf(stderr, "tivanpub: %s\n", why.c_str());
    return false;
  }
  if (!open_file()) return false;
  PubState saved;
  const bool have_saved = load_state(state_path_, &saved, &why);
  if (!have_saved && !why.empty())
    std::fprintf(stderr, "tivanpub: %s; starting afresh\n", why.c_str());
  resume(saved, have_saved);
  return note(acked_);
}

bool Publisher::open_file() {
  std::string why;
  auto watch = std::make_unique<follow::FileWatch>(path_);
  if (watch->fd() < 0) {
    std::fprintf(stderr, "tivanpub: %s: cannot follow: %s\n", options_.file.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (!source_.open(path_, &why)) {
    std::fprintf(stderr, "tivanpub: %s: %s\n", options_.file.c_str(), why.c_str());
    return false;
  }
  watch_ = std::move(watch);
  gone_ = false;
  source_.update(false);
  return true;
}

// Where to go on from: after the state's row when it is this file's run;
// from the first row of a run that began since (none of it went out); else
// from the end, or the start with --from-start.
void Publisher::resume(const PubState& saved, bool have_saved) {
  const bool ours = have_saved && saved.file == path_ && saved.broker == options_.broker.text() &&
                    saved.topic == topic_;
  if (!ours) {
    acked_ = options_.from_start ? 0 : source_.rows();
    return;
  }
  const bool same_run =
      saved.row == 0 || (saved.run == source_.run() && saved.first_row == source_.first_row() &&
                         saved.row <= source_.rows());
  acked_ = same_run ? saved.row : 0;
}

bool Publisher::note(int64_t row) {
  PubState s{path_, options_.broker.text(), topic_, source_.run(), source_.first_row(), row};
  if (row == 0) s.first_row.clear();
  std::string why;
  if (!save_state(state_path_, s, &why)) {
    std::fprintf(stderr, "tivanpub: %s\n", why.c_str());
    failed_ = true;
    return false;
  }
  return true;
}

bool Publisher::on_file_events(uint32_t events) {
  struct stat st {};
  if ((events & (IN_DELETE_SELF | IN_MOVE_SELF)) ||
      ((events & IN_ATTRIB) && fstat(source_.fd(), &st) == 0 && st.st_nlink == 0)) {
    if (!gone_)
      std::fprintf(stderr, "tivanpub: %s was removed or moved; waiting for a file of that name\n",
                   options_.file.c_str());
    gone_ = true;
  }
  const LogSource::Change change = source_.update((events & IN_ATTRIB) != 0);
  if (change == LogSource::Change::kNewRun) {
    // A new run: its rows count from 1 again. A row of the old run still in
    // flight is acknowledged to nobody.
    in_flight_.reset();
    acked_ = 0;
    reported_bad_.reset();
    if (!note(0)) return false;
  }
  if (source_.bad_line() && reported_bad_ != source_.bad_line()) {
    reported_bad_ = source_.bad_line();
    std::fprintf(stderr,
                 "tivanpub: %s: line %lld is not a row of the log format; waiting for a new run\n",
                 options_.file.c_str(), static_cast<long long>(*source_.bad_line()));
  }
  return true;
}

// While the path names no file or another one, looks once a second for a
// file of that name: a new one is a new run.
void Publisher::check_replaced() {
  struct stat now {
  }, ours{};
  if (stat(path_.c_str(), &now) != 0 || fstat(source_.fd(), &ours) != 0) return;
  if (now.st_dev == ours.st_dev && now.st_ino == ours.st_ino) return;
  if (!open_file()) return;
  std::fprintf(stderr, "tivanpub: %s is back; publishing it from its first row\n",
               options_.file.c_str());
  in_flight_.reset();
  acked_ = 0;
  reported_bad_.reset();
  note(0);
}

void Publisher::connect() {
  link_ = std::make_unique<MqttLink>(link_settings_);
  std::string why;
  if (!link_->start(&why)) lose(why);
}

int next_retry_ms(int last_ms, bool was_connected) {
  constexpr int kFirstRetryMs = 500;
  constexpr int kMaxRetryMs = 5000;
  if (last_ms <= 0 || was_connected) return kFirstRetryMs;
  return std::min(last_ms * 2, kMaxRetryMs);
}

void Publisher::lose(const std::string& why) {
  link_.reset();
  in_flight_.reset();  // sent again, from the file, once connected
  backoff_ms_ = next_retry_ms(backoff_ms_, was_connected_);
  if (was_connected_) {
    std::fprintf(stderr, "tivanpub: connection to %s lost: %s\n", options_.broker.text().c_str(),
                 why.c_str());
    was_connected_ = false;
  } else if (!said_unreachable_ || why != last_problem_) {
    std::fprintf(stderr, "tivanpub: cannot reach %s: %s; trying again\n",
                 options_.broker.text().c_str(), why.c_str());
    said_unreachable_ = true;
  }
  last_problem_ = why;
  next_attempt_ = Clock::now() + std::chrono::milliseconds(backoff_ms_);
}

bool Publisher::publish_next() {
  if (!link_ || !link_->connected() || in_flight_ || acked_ >= source_.rows()) return true;
  const int64_t n = acked_ + 1;
  RowOut r;
  if (!source_.row(n, &r)) {
    std::fprintf(stderr, "tivanpub: %s: cannot read row %lld: %s\n", options_.file.c_str(),
                 static_cast<long long>(n), std::strerror(errno));
    return false;
  }
  const std::optional<Spans>& spans = options_.range ? options_.range : source_.spans();
  int mid = 0;
  std::string why;
  if (!link_->publish(topic_, row_json(r, source_.run(), spans), options_.qos, false, &mid, &why)) {
    lose(why);
    return true;
  }
  in_flight_ = InFlight{mid, n};
  return true;
}

int Publisher::wait_ms() const {
  // Connected or connecting: the library's clocks; else the next attempt.
  const int ms = link_ ? kMiscMs
                       : static_cast<int>(std::max<int64_t>(
                             0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    next_attempt_ - Clock::now())
                                    .count()));
  return gone_ ? std::min(ms, kGoneCheckMs) : ms;
}

int Publisher::run() {
  connect();
  while (!failed_) {
    if (!link_ && Clock::now() >= next_attempt_) connect();
    if (!publish_next()) return 1;
    pollfd fds[3] = {{signals_.fd(), POLLIN, 0}, {watch_->fd(), POLLIN, 0}, {-1, 0, 0}};
    if (link_) {
      fds[2].fd = link_->fd();
      fds[2].events = link_->events();
    }
    const int n = poll(fds, 3, wait_ms());
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "tivanpub: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if ((fds[0].revents & POLLIN) && signals_.take() != 0) {
      if (link_) link_->close_cleanly(2000);
      return 0;
    }
    if ((fds[1].revents & POLLIN) && !on_file_events(watch_->drain())) return 1;
    if (gone_) check_replaced();
    if (link_) {
      std::string why;
      const bool ok = link_->service(n > 0 ? fds[2].revents : 0, &why);
      for (const int mid : link_->take_done()) {
        if (!in_flight_ || in_flight_->mid != mid) continue;
        acked_ = in_flight_->row;
        in_flight_.reset();
        if (!note(acked_)) return 1;
      }
      if (!ok) {
        lose(why);
      } else if (link_->connected() && !was_connected_) {
        was_connected_ = true;
        said_unreachable_ = false;
        std::fprintf(stderr, "tivanpub: connected to %s, publishing to %s\n",
                     options_.broker.text().c_str(), topic_.c_str());
      }
    }
  }
  return 1;
}

}  // namespace tivanpub
