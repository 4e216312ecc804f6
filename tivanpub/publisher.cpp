#include "tivanpub/publisher.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tivanpub/newest.h"
#include "tivanpub/payload.h"
#include "tivanpub/resume.h"

namespace tivanpub {

namespace {

// After a refusal: the broker's mind changes when its ACL or quota does.
constexpr int kFirstHoldMs = 1000;
constexpr int kMaxHoldMs = 30000;
// The keepalive's clock (30 s) is looked at this often while connected or
// connecting.
constexpr int kMiscMs = 5000;
constexpr int kGoneCheckMs = 1000;
// A last row that the file's next change has not confirmed is taken as
// stored after this long (a sync that fails takes it back sooner).
constexpr std::chrono::milliseconds kSettle{1500};

std::string host_name() {
  char h[256] = {};
  // The array starts zeroed and its last byte is not offered, so a name cut short still ends in a
  // NUL.
  if (gethostname(h, sizeof h - 1) != 0 || h[0] == '\0') return "localhost";
  return h;
}

// The saved state is matched by this text, so the same file must give the same path from whatever
// folder the program is started. Links and ".." are not resolved.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

Publisher::Publisher(const Options& options) : options_(options), window_(options.window) {}

Publisher::~Publisher() = default;

bool Publisher::set_up(const std::string& password) {
  name_ = options_.file;
  FileChoice choice;
  if (parse_choice(options_.file, &choice)) {
    choice_ = choice;  // a folder's or a pattern's topic is named after the folder
  } else {
    path_ = absolute(options_.file);
  }
  topic_ = options_.topic.empty()
               ? default_topic(host_name(), choice_ ? choice_->dir + "/" : options_.file)
               : options_.topic;
  link_settings_.broker = options_.broker;
  link_settings_.cafile = options_.cafile;
  link_settings_.password = password;
  link_settings_.status_topic = topic_ + "/status";
  health_ = HealthFile(options_.metrics_file, topic_);
  link_settings_.client_id =
      options_.client_id.empty() ? default_client_id(host_name(), topic_) : options_.client_id;

  std::string why;
  if (!check_topic(topic_, &why)) {
    std::fprintf(stderr, "tivanpub: the topic of %s: %s (give one with --topic)\n", name_.c_str(),
                 why.c_str());
    return false;
  }
  static constexpr int kEnds[] = {SIGTERM, SIGINT, SIGHUP};
  if (!signals_.open(kEnds, &why)) {
    std::fprintf(stderr, "tivanpub: signals: %s\n", why.c_str());
    return false;
  }

  if (!take_state()) return false;
  broker_addresses_ = broker_addresses(options_.broker.host);
  if (!choice_) return open_file() && resume_file(options_.from_start);
  return follow_choice();
}

// The topic's state file, locked, and the states it holds; false after
// saying why not.
bool Publisher::take_state() {
  std::string why;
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
  if (!load_states(state_path_, &states_, &why) && !why.empty())
    std::fprintf(stderr, "tivanpub: %s; set aside, starting afresh\n", why.c_str());
  return true;
}

// A folder or a pattern: watched, and its newest file followed, or waited
// for; false after saying why not.
bool Publisher::follow_choice() {
  dir_watch_ = std::make_unique<DirWatch>(choice_->dir);
  if (dir_watch_->fd() < 0) {
    std::fprintf(stderr, "tivanpub: %s: cannot follow: %s\n", choice_->dir.c_str(),
                 std::strerror(errno));
    return false;
  }
  const bool chosen = choose_file();
  starting_ = false;
  if (!chosen) return false;
  if (path_.empty())
    std::fprintf(stderr, "tivanpub: no %s in %s yet; waiting for one\n", choice_->pattern.c_str(),
                 choice_->dir.c_str());
  return true;
}

// Where the file followed goes on from, as the states say.
bool Publisher::resume_file(bool from_start) {
  const Resume r = decide_resume(states_, options_.broker.text(), broker_addresses_,
                                 options_.broker.port, file_now(), from_start);
  if (!r.said.empty()) std::fprintf(stderr, "tivanpub: %s\n", r.said.c_str());
  window_.reset(r.acked);
  return note(window_.acked());
}

FileNow Publisher::file_now() const {
  FileNow f;
  char resolved[PATH_MAX];
  f.path = realpath(path_.c_str(), resolved) ? resolved : path_;
  struct stat st {};
  if (fstat(source_.fd(), &st) == 0) {
    f.device = static_cast<uint64_t>(st.st_dev);
    f.inode = static_cast<uint64_t>(st.st_ino);
  }
  f.run = source_.run();
  f.first_row = source_.first_row();
  f.rows = source_.rows();
  return f;
}

// A new run: its rows count from 1 again. Rows of the old run still in
// flight are acknowledged to nobody.
void Publisher::new_run() {
  window_.reset(0);
  reported_bad_.reset();
  note(0);
}

bool Publisher::note(int64_t row) {
  if (row == noted_ || !watch_) return true;
  const FileNow f = file_now();
  PubState s{f.path, options_.broker.text(), topic_,   f.run,  row == 0 ? "" : f.first_row,
             row,    broker_addresses_,      f.device, f.inode};
  std::string why;
  states_ = with_state(states_, s, options_.broker.port);
  if (!save_states(state_path_, states_, &why)) {
    std::fprintf(stderr, "tivanpub: %s\n", why.c_str());
    failed_ = true;
    return false;
  }
  noted_ = row;
  return true;
}

void Publisher::connect() {
  link_ = std::make_unique<MqttLink>(link_settings_);
  connecting_since_ = Clock::now();
  std::string why;
  if (!link_->start(&why)) lose(why);
}

int next_retry_ms(int* step_ms, bool start_over, int first_ms, int max_ms, std::mt19937& rng) {
  *step_ms = *step_ms <= 0 || start_over ? first_ms : std::min(*step_ms * 2, max_ms);
  return std::uniform_int_distribution<int>(*step_ms / 2, *step_ms)(rng);
}

void Publisher::lose(const std::string& why) {
  link_.reset();
  window_.resend();  // from the file, once connected again
  const int wait_ms =
      next_retry_ms(&backoff_ms_, was_connected_, kFirstRetryMs, kMaxRetryMs, jitter_);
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
  next_attempt_ = Clock::now() + std::chrono::milliseconds(wait_ms);
}

bool Publisher::publish_more() {
  // A file still for a while: its last row stays.
  if (source_.settled() < source_.rows() && Clock::now() - changed_at_ >= kSettle) source_.settle();
  if (!link_ || !link_->connected() || Clock::now() < held_until_) return true;
  const std::optional<Spans>& spans = options_.range ? options_.range : source_.spans();
  if (window_.next() <= source_.settled() && window_.room()) run_id_ = source_.run_id();
  while (window_.room() && window_.next() <= source_.settled()) {
    const int64_t n = window_.next();
    RowOut r;
    if (!source_.row(n, &r)) {
      std::fprintf(stderr, "tivanpub: %s: cannot read row %lld: %s\n", name_.c_str(),
                   static_cast<long long>(n), std::strerror(errno));
      return false;
    }
    int mid = 0;
    std::string why;
    if (!link_->publish(topic_, row_json(r, run_id_, spans), options_.qos, false, &mid, &why)) {
      lose(why);
      return true;
    }
    window_.sent(mid, Clock::now());
  }
  return true;
}

// The broker's answers since the last look; the state noted once for all
// the rows they acknowledged.
bool Publisher::take_answers() {
  const int64_t before = window_.acked();
  for (const MqttLink::Done& d : link_->take_done()) {
    int64_t row = 0;
    const bool accepted = d.reason < 0x80;
    const Window::Answer a = window_.answered(d.mid, accepted, &row);
    if (a == Window::Answer::kRefused) {
      refused(row, d.reason);
    } else if (a == Window::Answer::kAccepted && last_refusal_ != 0) {
      std::fprintf(stderr, "tivanpub: the broker takes the rows again (from row %lld)\n",
                   static_cast<long long>(row));
      last_refusal_ = 0;
      refused_backoff_ms_ = 0;
    }
  }
  if (window_.acked() > before) {
    figures_.published += window_.acked() - before;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    figures_.last_ack_time = static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  }
  return note(window_.acked());
}

void Publisher::offer_health(bool force) {
  figures_.backlog = std::max<int64_t>(0, source_.rows() - window_.acked());
  figures_.connected = link_ && link_->connected();
  std::string why;
  if (!health_.offer(figures_, force, &why) && !said_health_) {
    std::fprintf(stderr, "tivanpub: --metrics-file: %s\n", why.c_str());
    said_health_ = true;
  }
}

// A refused row is kept: said once per reason, it and those after it are
// sent again after a back-off.
void Publisher::refused(int64_t row, int reason) {
  const int ms = next_retry_ms(&refused_backoff_ms_, false, kFirstHoldMs, kMaxHoldMs, jitter_);
  ++figures_.refused;
  if (reason != last_refusal_)
    std::fprintf(stderr, "tivanpub: %s refused row %lld on %s: %s; trying again\n",
                 options_.broker.text().c_str(), static_cast<long long>(row), topic_.c_str(),
                 reason_text(reason).c_str());
  last_refusal_ = reason;
  window_.resend();
  held_until_ = Clock::now() + std::chrono::milliseconds(ms);
}

// A broker that does not answer a connection or a row within the timeout is
// left for a new connection, which sends the rows in flight again.
void Publisher::check_timeouts() {
  if (!link_) return;
  const auto limit = std::chrono::seconds(options_.ack_timeout_s);
  const Clock::time_point now = Clock::now();
  std::string why;
  if (!link_->connected() && now - connecting_since_ >= limit)
    why = "no answer to the connection";
  else if (link_->connected() && !window_.empty() && now - window_.oldest() >= limit)
    why = "no acknowledgement of row " + std::to_string(window_.oldest_row());
  else
    return;
  lose(why + " within " + std::to_string(options_.ack_timeout_s) + " s");
}

int Publisher::wait_ms() const {
  const Clock::time_point now = Clock::now();
  const auto until = [&](Clock::time_point t) {
    return static_cast<int>(std::clamp<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1, 0, kMiscMs));
  };
  // Connected or connecting: the library's clocks and the answers' timeout;
  // else the next attempt.
  int ms = link_ ? kMiscMs : until(next_attempt_);
  const auto limit = std::chrono::seconds(options_.ack_timeout_s);
  if (link_ && !link_->connected()) ms = std::min(ms, until(connecting_since_ + limit));
  if (link_ && !window_.empty()) ms = std::min(ms, until(window_.oldest() + limit));
  if (link_ && now < held_until_) ms = std::min(ms, until(held_until_));
  if (source_.settled() < source_.rows()) ms = std::min(ms, until(changed_at_ + kSettle));
  // The health file: written within a second of a change.
  if (health_.active()) ms = std::min(ms, 1000);
  return gone_ ? std::min(ms, kGoneCheckMs) : ms;
}

// Before a stop: the answers to the rows in flight, for up to timeout_ms,
// so that a restart sends none of them again.
void Publisher::finish_window(int timeout_ms) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (link_ && link_->connected() && !window_.empty() && Clock::now() < end) {
    pollfd p{link_->fd(), link_->events(), 0};
    if (poll(&p, 1, 100) < 0 && errno != EINTR) break;
    std::string why;
    const bool ok = link_->service(p.revents, &why);
    if (!take_answers() || !ok) break;
  }
}

int Publisher::run() {
  connect();
  while (!failed_) {
    if (!link_ && Clock::now() >= next_attempt_) connect();
    if (!publish_more()) return 1;
    pollfd fds[4] = {{signals_.fd(), POLLIN, 0},
                     {watch_ ? watch_->fd() : -1, POLLIN, 0},
                     {-1, 0, 0},
                     {dir_watch_ ? dir_watch_->fd() : -1, POLLIN, 0}};
    if (link_) {
      fds[2].fd = link_->fd();
      fds[2].events = link_->events();
    }
    const int n = poll(fds, 4, wait_ms());
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "tivanpub: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if ((fds[0].revents & POLLIN) && signals_.take() != 0) {
      finish_window(2000);
      if (link_) link_->close_cleanly(2000);
      link_.reset();
      offer_health(true);
      return failed_ ? 1 : 0;
    }
    if ((fds[1].revents & POLLIN) && !on_file_events(watch_->drain())) return 1;
    const std::string followed = path_.substr(path_.rfind('/') + 1);
    if ((fds[3].revents & POLLIN) && dir_watch_->drain(followed)) other_changed_ = true;
    if (other_changed_) {
      other_changed_ = false;
      if (!choose_file()) return 1;
    }
    if (gone_) check_replaced();
    offer_health(false);
    if (!link_) continue;
    std::string why;
    const bool ok = link_->service(n > 0 ? fds[2].revents : 0, &why);
    if (!take_answers()) return 1;
    if (!ok) {
      lose(why);
    } else if (link_->connected() && !was_connected_) {
      was_connected_ = true;
      said_unreachable_ = false;
      std::fprintf(stderr, "tivanpub: connected to %s as %s, publishing to %s\n",
                   options_.broker.text().c_str(), link_settings_.client_id.c_str(),
                   topic_.c_str());
    }
    check_timeouts();
  }
  return 1;
}

}  // namespace tivanpub
