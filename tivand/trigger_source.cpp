/*
 * Turns a "gpio:" or "file:" text into an opened trigger source and keeps the GPIO one going after
 * its line is lost. parse_trigger_source fills a TriggerSpec, which make_trigger_source opens.
 * From then on edges are counted from line events in take_events or, when the line has no event
 * descriptor, from off-to-on reads in active. Queries and the loop's check share last_reopen_us_,
 * so together they keep to one reopening rate.
 */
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
  // kAsIs marks the entry that is not a bias; the loop below tells active-low from the others by
  // it.
  static const struct {
    const char* text;
    GpioBias bias;
  } kFlags[] = {{"active-low", GpioBias::kAsIs},
                {"pull-up", GpioBias::kPullUp},
                {"pull-down", GpioBias::kPullDown},
                {"bias-off", GpioBias::kDisabled}};
  bool biased = false;
  for (;;) {
    // Flags come off from the right: "gpiochip0:17:pull-up:active-low" loses active-low, then
    // pull-up, and stops at "17", leaving "gpiochip0:17". An unknown last part is not an error
    // here, since it may belong to the line number or a file's path.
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

}  // namespace

// Whether the descriptor is ready now (for reading, or with priority data).
bool ready_now(int fd, short events) {
  if (fd < 0) return false;
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  // poll reports POLLERR unasked, and sysfs raises it together with POLLPRI, so it counts as
  // ready. A hang-up alone does not.
  return n == 1 && (p.revents & (events | POLLERR)) != 0;
}

std::string state_text(int last, uint64_t errors, int last_errno) {
  std::string s = last < 0 ? "not read yet" : (last ? "on" : "off");
  s += ", " + std::to_string(errors) + (errors == 1 ? " read error" : " read errors");
  if (last_errno) s += " (last " + errno_name(last_errno) + ")";
  return s;
}

bool is_trigger_source(const std::string& text) {
  return text.rfind("gpio:", 0) == 0 || text.rfind("file:", 0) == 0;
}

bool parse_trigger_source(const std::string& text, TriggerSpec* spec, std::string* why) {
  // Filled locally, so *spec stays untouched when the text is refused.
  TriggerSpec s;
  s.text = text;
  // Both prefixes are five characters long. A shorter text would make substr throw, so callers
  // check is_trigger_source first.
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

void GpioTrigger::event_fd_failed(int64_t) {
  if (!line_) return;
  // Released before the change is announced, so event_fd() already gives -1. The next check or
  // query may then open the line again.
  line_.reset();
  event_fd_changed();
  last_errno_ = ENODEV;
}

void GpioTrigger::check(int64_t now_us) {
  if (!line_) reopen(now_us);
}

bool GpioTrigger::reopen(int64_t now_us) {
  if (!reopen_ || !once_a_second_due(last_reopen_us_, now_us)) return false;
  // Stamped before the attempt, so a failed one also waits its turn.
  last_reopen_us_ = now_us;
  line_.reset();  // the old request goes first, or the line would be busy
  // The new request may get the old descriptor's number, so the change has to be announced rather
  // than seen from the number.
  event_fd_changed();
  // A default reason for active to report if the opener fails without setting errno.
  errno = ENODEV;
  line_ = reopen_();
  return line_ != nullptr;
}

std::optional<bool> GpioTrigger::active(int64_t now_us) {
  errno = ENODEV;  // no line held
  int v = line_ ? line_->value() : -1;
  // Saved at once, before a reopening can overwrite errno.
  int err = errno;
  if (v < 0 && reopen_ && once_a_second_due(last_reopen_us_, now_us)) {
    // A line had again is read within the same query, so a chip that is back answers without a
    // failed read.
    if (reopen(now_us)) v = line_->value();
    err = errno;
  }
  if (v < 0) {
    if (counts_errors()) ++errors_;
    last_errno_ = err;
    return std::nullopt;
  }
  // Without edge events the reads are what tells of an edge.
  if (line_->event_fd() < 0 && v && last_ == 0) count_edges(1);
  // Failed reads leave last_ alone: off, failure, on still counts one edge, while a first read of
  // on (last_ is -1) counts none.
  last_ = v ? 1 : 0;
  return last_ == 1;
}

std::string GpioTrigger::status_detail() const {
  std::string chip;
  if (line_ && !line_->chip_label().empty())
    chip = " (chip " + line_->chip_label() + " at " + line_->chip_path() + ")";
  return text_ + chip + ": " + state_text(last_, errors_, last_errno_);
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
    // Captures its request by value, since it outlives this call and the spec.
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
