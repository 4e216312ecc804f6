#include "tivand/trigger_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tivand/once_a_second.h"
#include "tivand/parse.h"
#include "tivand/sysfs_file.h"

namespace tivand {

namespace {

// Takes the trailing flags (":active-low", and for a GPIO line its bias)
// off `body`, in any order; false on one given twice or two biases.
bool strip_flags(std::string* body, bool gpio, TriggerSpec* s) {
  static const struct {
    const char* text;
    GpioBias bias;
  } kFlags[] = {{"active-low", GpioBias::kAsIs},
                {"pull-up", GpioBias::kPullUp},
                {"pull-down", GpioBias::kPullDown},
                {"bias-off", GpioBias::kDisabled}};
  bool biased = false;
  for (;;) {
    const size_t colon = body->rfind(':');
    if (colon == std::string::npos) return true;
    const std::string flag = body->substr(colon + 1);
    bool known = false;
    for (auto& f : kFlags) {
      if (flag != f.text || (!gpio && f.bias != GpioBias::kAsIs)) continue;
      known = true;
      if (f.bias == GpioBias::kAsIs) {
        if (s->active_low) return false;
        s->active_low = true;
      } else {
        if (biased) return false;
        biased = true;
        s->bias = f.bias;
      }
    }
    if (!known) return true;
    body->resize(colon);
  }
}

// Whether the descriptor is ready now (for reading, or with priority data).
bool ready_now(int fd, short events) {
  if (fd < 0) return false;
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1 && (p.revents & (events | POLLERR)) != 0;
}

constexpr long kSysfsMagic = 0x62656572;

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

std::string state_text(int last, uint64_t errors, int last_errno) {
  std::string s = last < 0 ? "not read yet" : (last ? "on" : "off");
  s += ", " + std::to_string(errors) + (errors == 1 ? " read error" : " read errors");
  if (last_errno) s += " (last " + errno_name(last_errno) + ")";
  return s;
}

}  // namespace

bool sysfs_notice_is_edge(int state, int last_notified) {
  return state == 1 || state == last_notified;
}

bool is_trigger_source(const std::string& text) {
  return text.rfind("gpio:", 0) == 0 || text.rfind("file:", 0) == 0;
}

bool parse_trigger_source(const std::string& text, TriggerSpec* spec, std::string* why) {
  TriggerSpec s;
  s.text = text;
  std::string body = text.substr(5);
  const bool gpio = text.rfind("gpio:", 0) == 0;
  const bool flags_ok = strip_flags(&body, gpio, &s);
  if (text.rfind("file:", 0) == 0) {
    if (body.empty() || !flags_ok) {
      *why = "bad trigger " + text + " (use file:PATH or file:PATH:active-low)";
      return false;
    }
    s.kind = TriggerSpec::kFile;
    s.path = body;
  } else if (gpio) {
    s.kind = TriggerSpec::kGpio;
    size_t colon = body.rfind(':');
    std::string line = colon == std::string::npos ? "" : body.substr(colon + 1);
    s.chip = colon == std::string::npos ? body : body.substr(0, colon);
    int number = 0;
    if (s.chip.empty() || !parse_digits(line, 5, &number) || !flags_ok) {
      *why = "bad trigger " + text +
             " (use gpio:CHIP:LINE[:active-low][:pull-up|:pull-down|:bias-off], e.g. "
             "gpio:gpiochip0:17)";
      return false;
    }
    s.line = static_cast<unsigned>(number);
  } else {
    *why = "bad trigger " + text + " (use on, off, cycle, gpio:CHIP:LINE or file:PATH)";
    return false;
  }
  *spec = s;
  return true;
}

void GpioTrigger::take_events(int64_t) {
  if (!line_ || !ready_now(line_->event_fd(), POLLIN)) return;
  const int rising = line_->read_active_edges();
  if (rising > 0) count_edges(static_cast<uint64_t>(rising));
}

std::optional<bool> GpioTrigger::active(int64_t now_us) {
  errno = ENODEV;  // no line held
  int v = line_ ? line_->value() : -1;
  int err = errno;
  if (v < 0 && reopen_ && once_a_second_due(last_reopen_us_, now_us)) {
    last_reopen_us_ = now_us;
    line_.reset();  // the old request goes first, or the line would be busy
    event_fd_changed();
    errno = ENODEV;
    line_ = reopen_();
    if (line_) v = line_->value();
    err = errno;
  }
  if (v < 0) {
    ++errors_;
    last_errno_ = err;
    return std::nullopt;
  }
  // Without edge events the reads are what tells of an edge.
  if (line_->event_fd() < 0 && v && last_ == 0) count_edges(1);
  last_ = v ? 1 : 0;
  return last_ == 1;
}

std::string GpioTrigger::status_detail() const {
  std::string chip;
  if (line_ && !line_->chip_label().empty())
    chip = " (chip " + line_->chip_label() + " at " + line_->chip_path() + ")";
  return text_ + chip + ": " + state_text(last_, errors_, last_errno_);
}

FileTrigger::FileTrigger(std::string path, bool active_low, std::string text)
    : path_(std::move(path)), active_low_(active_low), text_(std::move(text)) {}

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
  sysfs_ = notifies(fd_.get(), path_);
  notified_ = -1;
  watch_path();
  event_fd_changed();
  return true;
}

void FileTrigger::watch_path() {
  notify_.reset();
  if (sysfs_) return;
  contract::UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Without a watch (out of watches, say) the queries' reads still tell.
  if (!fd ||
      inotify_add_watch(fd.get(), path_.c_str(),
                        IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) < 0)
    return;
  notify_ = std::move(fd);
}

void FileTrigger::seen(int v) {
  if (v == 1 && last_ == 0) count_edges(1);
  last_ = v;
}

void FileTrigger::take_events(int64_t) {
  if (sysfs_) {
    if (!ready_now(fd_.get(), POLLPRI)) return;
    // Reading the value again takes the notification.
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
  while (::read(notify_.get(), buf, sizeof buf) > 0) {
  }
  if (const std::optional<bool> on = peek()) seen(*on ? 1 : 0);
}

std::optional<bool> FileTrigger::peek() {
  if (!fd_) return std::nullopt;
  char c;
  ssize_t n;
  do {
    n = pread(fd_.get(), &c, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) last_errno_ = errno;
  if (n != 1 || (c != '0' && c != '1')) {
    if (n >= 0) last_errno_ = EINVAL;
    return std::nullopt;
  }
  return (c == '1') != active_low_;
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

std::optional<bool> FileTrigger::active(int64_t now_us) {
  const bool check = once_a_second_due(last_check_us_, now_us);
  bool reopened = false;
  std::string ignored;  // why an open failed: the status tells its errno
  if (check) {
    last_check_us_ = now_us;
    switch (path_state()) {
      case PathState::kGone:
        // The open file no longer answers for the path.
        fd_.reset();
        event_fd_changed();
        break;
      case PathState::kReplaced:
        reopened = open(&ignored);
        break;
      case PathState::kSame:
        break;
    }
  }
  std::optional<bool> on = peek();
  if (!on && check && !reopened && fd_ && open(&ignored)) on = peek();
  if (!on) {
    ++errors_;
    return std::nullopt;
  }
  // A sysfs value's edges come from its notifications alone.
  if (sysfs_)
    last_ = *on ? 1 : 0;
  else
    seen(*on ? 1 : 0);
  return on;
}

std::string FileTrigger::status_detail() const {
  return text_ + ": " + state_text(last_, errors_, last_errno_);
}

std::unique_ptr<TriggerSource> make_trigger_source(const TriggerSpec& spec, std::string* why) {
  if (spec.kind == TriggerSpec::kGpio) {
    GpioLineRequest request;
    request.chip = spec.chip;
    request.offset = spec.line;
    request.active_low = spec.active_low;
    request.bias = spec.bias;
    auto line = open_gpio_line(request, why);
    if (!line) return nullptr;
    // Opened again, it must be the chip of now: at the path it had, else
    // wherever its label is; another chip that took its number is not it.
    GpioLineRequest again = request;
    again.expect_label = line->chip_label();
    if (!line->chip_path().empty()) again.chip = line->chip_path();
    auto reopen = [again] {
      std::string ignored;
      return open_gpio_line(again, &ignored);
    };
    return std::make_unique<GpioTrigger>(std::move(line), spec.text, reopen);
  }
  auto file = std::make_unique<FileTrigger>(spec.path, spec.active_low, spec.text);
  if (!file->open(why)) return nullptr;
  // A file that does not read 0 or 1 now is not a trigger input.
  if (!file->peek()) {
    *why = "trigger file " + spec.path + " does not start with 0 or 1";
    return nullptr;
  }
  return file;
}

}  // namespace tivand
