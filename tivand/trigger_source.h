// The trigger input from hardware: a GPIO line (tivand/gpio_line.h) or any file whose
// first byte is 0 or 1 (a legacy /sys/class/gpio value, a sysfs attribute).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "contract/unique_fd.h"
#include "tivand/card.h"
#include "tivand/file_trigger.h"
#include "tivand/gpio_line.h"

namespace tivand {

// "gpio:CHIP:LINE[:active-low][:pull-up|:pull-down|:bias-off]" or
// "file:PATH[:active-low]", taken apart.
struct TriggerSpec {
  enum Kind { kGpio, kFile } kind = kFile;
  std::string chip;  // gpio: a gpiochipN name or a chip label
  unsigned line = 0;
  std::string path;  // file
  bool active_low = false;
  GpioBias bias = GpioBias::kAsIs;  // gpio
  std::string text;                 // as given
};

// Whether `text` names a hardware trigger (starts with "gpio:" or "file:").
bool is_trigger_source(const std::string& text);
// Parses a hardware trigger; false with the reason on a malformed one.
bool parse_trigger_source(const std::string& text, TriggerSpec* spec, std::string* why);

// Opens the same line again; null when it cannot be had.
using GpioOpener = std::function<std::unique_ptr<GpioLine>()>;

// A trigger input on a GPIO line: on while the line is active. After a failed
// read, or when its event descriptor hangs up, the line is released and,
// with `reopen` given, opened again at most once a second (by a query or by
// the serving loop's check), so that a chip that went (unplugged, its driver
// reloaded) is picked up when it returns.
class GpioTrigger : public TriggerSource {
 public:
  GpioTrigger(std::unique_ptr<GpioLine> line, std::string text, GpioOpener reopen = {})
      : line_(std::move(line)), text_(std::move(text)), reopen_(std::move(reopen)) {}
  std::optional<bool> active(int64_t now_us) override;
  std::string describe() const override { return text_; }
  std::string status_detail() const override;
  // The line's edge events: each one that made it active is an on-edge.
  int event_fd() const override { return line_ ? line_->event_fd() : -1; }
  void take_events(int64_t now_us) override;
  void event_fd_failed(int64_t now_us) override;
  void check(int64_t now_us) override;

 private:
  // Opens the line again, at most once a second; whether it is had.
  bool reopen(int64_t now_us);
  std::unique_ptr<GpioLine> line_;  // null while the line is not had
  std::string text_;
  GpioOpener reopen_;
  int64_t last_reopen_us_ = 0;
  int last_ = -1;
  uint64_t errors_ = 0;
  int last_errno_ = 0;
};

// The source a spec names, opened; null with the reason when it cannot be.
std::unique_ptr<TriggerSource> make_trigger_source(const TriggerSpec& spec, std::string* why);

}  // namespace tivand
