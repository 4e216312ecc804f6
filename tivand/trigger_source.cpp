#include "tivand/trigger_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tivand/parse.h"

namespace tivand {

namespace {

constexpr const char kActiveLow[] = ":active-low";
constexpr int64_t kReopenUs = 1'000'000;

// Whether a once-a-second action last done at last_us is due again (also
// when the clock went back).
bool due(int64_t last_us, int64_t now_us) {
  return now_us - last_us >= kReopenUs || now_us < last_us;
}

// Takes a trailing ":active-low" off `body`.
bool strip_active_low(std::string* body) {
  const size_t n = sizeof kActiveLow - 1;
  if (body->size() >= n && body->compare(body->size() - n, n, kActiveLow) == 0) {
    body->resize(body->size() - n);
    return true;
  }
  return false;
}

std::string state_text(int last, uint64_t errors) {
  std::string s = last < 0 ? "not read yet" : (last ? "on" : "off");
  return s + ", " + std::to_string(errors) + " read errors";
}

}  // namespace

bool is_trigger_source(const std::string& text) {
  return text.rfind("gpio:", 0) == 0 || text.rfind("file:", 0) == 0;
}

bool parse_trigger_source(const std::string& text, TriggerSpec* spec, std::string* why) {
  TriggerSpec s;
  s.text = text;
  std::string body = text.substr(5);
  s.active_low = strip_active_low(&body);
  if (text.rfind("file:", 0) == 0) {
    if (body.empty()) {
      *why = "trigger " + text + " names no file (use file:PATH or file:PATH:active-low)";
      return false;
    }
    s.kind = TriggerSpec::kFile;
    s.path = body;
  } else if (text.rfind("gpio:", 0) == 0) {
    s.kind = TriggerSpec::kGpio;
    size_t colon = body.rfind(':');
    std::string line = colon == std::string::npos ? "" : body.substr(colon + 1);
    s.chip = colon == std::string::npos ? body : body.substr(0, colon);
    int number = 0;
    if (s.chip.empty() || !parse_digits(line, 5, &number)) {
      *why = "bad trigger " + text +
             " (use gpio:CHIP:LINE or gpio:CHIP:LINE:active-low, e.g. gpio:gpiochip0:17)";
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

std::optional<bool> GpioTrigger::active(int64_t now_us) {
  int v = line_ ? line_->value() : -1;
  if (v < 0 && reopen_ && due(last_reopen_us_, now_us)) {
    last_reopen_us_ = now_us;
    line_.reset();  // the old request goes first, or the line would be busy
    line_ = reopen_();
    if (line_) v = line_->value();
  }
  if (v < 0) {
    ++errors_;
    return std::nullopt;
  }
  last_ = v ? 1 : 0;
  return last_ == 1;
}

std::string GpioTrigger::status_detail() const {
  return text_ + ": " + state_text(last_, errors_);
}

FileTrigger::FileTrigger(std::string path, bool active_low, std::string text)
    : path_(std::move(path)), active_low_(active_low), text_(std::move(text)) {}

bool FileTrigger::open(std::string* why) {
  // Non-blocking, so that a FIFO named as the file cannot hang the load.
  contract::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (why)
      *why = "cannot open trigger file " + path_ + ": " + std::strerror(errno) +
             " (give a readable file whose first byte is 0 or 1)";
    return false;
  }
  fd_ = std::move(fd);
  return true;
}

std::optional<bool> FileTrigger::peek() {
  if (!fd_) return std::nullopt;
  char c;
  ssize_t n;
  do {
    n = pread(fd_.get(), &c, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n != 1 || (c != '0' && c != '1')) return std::nullopt;
  return (c == '1') != active_low_;
}

bool FileTrigger::replaced() const {
  struct stat path_st, fd_st;
  if (!fd_ || ::stat(path_.c_str(), &path_st) != 0 || fstat(fd_.get(), &fd_st) != 0) return false;
  return path_st.st_dev != fd_st.st_dev || path_st.st_ino != fd_st.st_ino;
}

std::optional<bool> FileTrigger::active(int64_t now_us) {
  const bool check = due(last_check_us_, now_us);
  bool reopened = false;
  if (check) {
    last_check_us_ = now_us;
    reopened = replaced() && open(nullptr);
  }
  std::optional<bool> on = peek();
  if (!on && check && !reopened && open(nullptr)) on = peek();
  if (!on) {
    ++errors_;
    return std::nullopt;
  }
  last_ = *on ? 1 : 0;
  return on;
}

std::string FileTrigger::status_detail() const {
  return text_ + ": " + state_text(last_, errors_);
}

std::unique_ptr<TriggerSource> make_trigger_source(const TriggerSpec& spec, std::string* why) {
  if (spec.kind == TriggerSpec::kGpio) {
    GpioLineRequest request;
    request.chip = spec.chip;
    request.offset = spec.line;
    request.active_low = spec.active_low;
    auto line = open_gpio_line(request, why);
    if (!line) return nullptr;
    auto reopen = [request] {
      std::string ignored;
      return open_gpio_line(request, &ignored);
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
