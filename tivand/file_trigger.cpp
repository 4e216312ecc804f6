#include "tivand/file_trigger.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tivand/once_a_second.h"
#include "tivand/sysfs_file.h"

namespace tivand {

namespace {

constexpr long kSysfsMagic = 0x62656572;
// File systems whose files change without inotify telling.
constexpr long kUnwatchable[] = {kSysfsMagic, 0x9fa0 /* proc */, 0x64626720 /* debugfs */,
                                 0x62656570 /* configfs */};

// Whether the open file is a sysfs GPIO value that notifies its edges: one
// in sysfs whose folder's "edge" file asks for some.
bool notifies(int fd, const std::string& path) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0 || fs.f_type != kSysfsMagic) return false;
  const size_t slash = path.rfind('/');
  const std::string edge_path =
      (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "edge";
  contract::UniqueFd edge(::open(edge_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char buf[16] = {};
  if (!edge || ::read(edge.get(), buf, sizeof buf - 1) <= 0) return false;
  return std::strncmp(buf, "none", 4) != 0;
}

bool watchable(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  for (long magic : kUnwatchable)
    if (static_cast<long>(fs.f_type) == magic) return false;
  return true;
}

}  // namespace

FileTrigger::FileTrigger(std::string path, bool active_low, std::string text)
    : path_(std::move(path)), active_low_(active_low), text_(std::move(text)) {
  const size_t slash = path_.rfind('/');
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

bool FileTrigger::open(std::string* why) {
  // Never blocking: a FIFO or a device named as the file is refused.
  int err = 0;
  contract::UniqueFd fd = open_regular(path_, &err);
  if (!fd) {
    last_errno_ = err;
    *why = "cannot open trigger file " + path_ + ": " + file_error_text(err) +
           " (give a readable file whose first byte is 0 or 1)";
    return false;
  }
  fd_ = std::move(fd);
  const bool was_sysfs = sysfs_;
  sysfs_ = notifies(fd_.get(), path_);
  notified_ = -1;
  if (sysfs_ || was_sysfs) event_fd_changed();
  watch_path();
  // The file's state now; a change between its open and its watch is told
  // by the folder's watch or the file's.
  refresh();
  return true;
}

void FileTrigger::watch_path() {
  watched_ = false;
  if (sysfs_ || !watchable(fd_.get())) return;
  if (!notify_) {
    notify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // Without a watch (out of watches, say) the queries' reads still tell.
    if (!notify_) return;
    event_fd_changed();
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    dir_wd_ = inotify_add_watch(notify_.get(), dir.c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR);
  }
  if (file_wd_ >= 0) inotify_rm_watch(notify_.get(), file_wd_);
  file_wd_ = inotify_add_watch(notify_.get(), path_.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  watched_ = dir_wd_ >= 0 && file_wd_ >= 0;
}

void FileTrigger::seen(int v) {
  if (v == 1 && last_ == 0) count_edges(1);
  last_ = v;
}

FileTrigger::Read FileTrigger::read_value(int* v) {
  if (!fd_) return Read::kFailed;
  char c;
  ssize_t n;
  do {
    n = pread(fd_.get(), &c, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    last_errno_ = errno;
    return Read::kFailed;
  }
  if (n == 0) return Read::kEmpty;
  if (c != '0' && c != '1') {
    last_errno_ = EINVAL;
    return Read::kBad;
  }
  *v = (c == '1') != active_low_ ? 1 : 0;
  return Read::kValue;
}

bool FileTrigger::refresh() {
  int v = 0;
  switch (read_value(&v)) {
    case Read::kValue:
      bad_ = false;
      // A sysfs value's edges come from its notifications alone.
      if (sysfs_)
        last_ = v;
      else
        seen(v);
      return true;
    case Read::kEmpty:
      // Being written: as it was.
      return last_ >= 0 && !bad_;
    case Read::kBad:
    case Read::kFailed:
      break;
  }
  bad_ = true;
  return false;
}

std::optional<bool> FileTrigger::peek() {
  int v = 0;
  if (read_value(&v) != Read::kValue) return std::nullopt;
  return v == 1;
}

FileTrigger::PathState FileTrigger::path_state() {
  struct stat path_st, fd_st;
  if (::stat(path_.c_str(), &path_st) != 0) {
    last_errno_ = errno;
    return PathState::kGone;
  }
  if (!fd_ || fstat(fd_.get(), &fd_st) != 0 || path_st.st_dev != fd_st.st_dev ||
      path_st.st_ino != fd_st.st_ino)
    return PathState::kReplaced;
  return PathState::kSame;
}

bool FileTrigger::follow_path() {
  std::string ignored;  // why an open failed: the status tells its errno
  switch (path_state()) {
    case PathState::kGone:
      // The open file no longer answers for the path.
      if (fd_ && sysfs_) event_fd_changed();
      fd_.reset();
      return false;
    case PathState::kReplaced:
      return open(&ignored);
    case PathState::kSame:
      break;
  }
  return true;
}

void FileTrigger::take_events(int64_t) {
  if (sysfs_) {
    if (!ready_now(fd_.get(), POLLPRI)) return;
    // Reading the value again takes the notification. Each one is an edge:
    // a state the same as the last notification's means the input went
    // through the other one meanwhile, a pulse too short to be read.
    const std::optional<bool> on = peek();
    if (!on) return;
    const int v = *on ? 1 : 0;
    if (sysfs_notice_is_edge(v, notified_)) count_edges(1);
    notified_ = v;
    last_ = v;
    return;
  }
  if (!notify_ || !ready_now(notify_.get(), POLLIN)) return;
  alignas(inotify_event) char buf[4096];
  bool renamed = false, written = false;
  for (ssize_t n; (n = ::read(notify_.get(), buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      // The folder tells of all its names; only this one's count.
      if (ev->wd == dir_wd_ && ev->len > 0 && name_ == ev->name) renamed = true;
      if (ev->wd == file_wd_) written = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  if (renamed && !follow_path()) return;
  if (renamed || written) refresh();
}

std::optional<bool> FileTrigger::active(int64_t now_us) {
  const bool check = once_a_second_due(last_check_us_, now_us);
  bool ok;
  if (check) {
    last_check_us_ = now_us;
    const bool had = fd_.valid();
    ok = follow_path();
    // After a read that gave no answer, the same file once more.
    if (ok && had && bad_ && !watched_) {
      std::string ignored;
      ok = open(&ignored);
    }
  } else {
    ok = fd_.valid();
  }
  // Where watched, the state is the one the last change left.
  if (ok) ok = watched_ ? last_ >= 0 && !bad_ : refresh();
  if (!ok) {
    if (counts_errors()) ++errors_;
    return std::nullopt;
  }
  return last_ == 1;
}

std::string FileTrigger::status_detail() const {
  return text_ + ": " + state_text(last_, errors_, last_errno_);
}

bool sysfs_notice_is_edge(int state, int last_notified) {
  return state == 1 || state == last_notified;
}

}  // namespace tivand
