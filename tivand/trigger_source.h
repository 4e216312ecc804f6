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
// read the line is released and, with `reopen` given, opened again at most
// once a second, so that a chip that went (unplugged, its driver reloaded)
// is picked up when it returns.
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

 private:
  std::unique_ptr<GpioLine> line_;  // null while the line is not had
  std::string text_;
  GpioOpener reopen_;
  int64_t last_reopen_us_ = 0;
  int last_ = -1;
  uint64_t errors_ = 0;
  int last_errno_ = 0;
};

// A trigger input read from a file: one pread of its first byte per query,
// '1' on and '0' off (before active-low); anything else, or a failed read,
// is no answer. The file is kept open; at most once a second it is opened
// again after a failed read, or when its path names another file than the
// open one (replaced by a rename), so that a replaced file is picked up; a
// file whose path is gone gives no answer until it returns. Only a regular
// file is taken (every sysfs attribute is one): never a FIFO or a device.
class FileTrigger : public TriggerSource {
 public:
  FileTrigger(std::string path, bool active_low, std::string text);
  // Opens the file; false with the reason when it cannot be read.
  bool open(std::string* why);
  // One read of the open file, uncounted; nullopt when it gives no 0 or 1.
  std::optional<bool> peek();
  std::optional<bool> active(int64_t now_us) override;
  std::string describe() const override { return text_; }
  std::string status_detail() const override;
  // A sysfs value (a GPIO's, with its edge set) tells of a change with
  // priority data on the open file; any other file through inotify.
  int event_fd() const override { return sysfs_ ? fd_.get() : notify_.get(); }
  bool event_priority() const override { return sysfs_; }
  void take_events(int64_t now_us) override;

 private:
  // Whether the path still names the open file.
  enum class PathState { kSame, kReplaced, kGone };
  PathState path_state();
  // The inotify watch of the path, for a file that is not in sysfs.
  void watch_path();
  // A read that found the input in state v (1 on, 0 off).
  void seen(int v);

  contract::UniqueFd notify_;
  bool sysfs_ = false;
  int notified_ = -1;  // the state the last sysfs notification found

  std::string path_;
  bool active_low_;
  std::string text_;
  contract::UniqueFd fd_;
  int64_t last_check_us_ = 0;
  int last_ = -1;
  uint64_t errors_ = 0;
  int last_errno_ = 0;
};

// Whether a sysfs GPIO value's change notification that found the input in
// `state` (1 on, 0 off) tells of an on-edge, the last notification having
// found `last_notified` (-1 before the first). Each one does but one that
// finds it off after a state other than off: a state the same as the last
// notification's means the input went through the other one meanwhile, a
// pulse too short to be read.
bool sysfs_notice_is_edge(int state, int last_notified);

// The source a spec names, opened; null with the reason when it cannot be.
std::unique_ptr<TriggerSource> make_trigger_source(const TriggerSpec& spec, std::string* why);

}  // namespace tivand
