// One GPIO input line through the kernel's GPIO character device. libgpiod
// changed its API between 1.6 (Debian 12) and 2.x (Debian 13); each has its
// own implementation of open_gpio_line (gpio_line_libgpiod1.cpp and
// gpio_line_libgpiod2.cpp), the build choosing by the installed version.
// How a chip is found and what a failure says are shared (gpio_line.cpp).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tivand {

enum class GpioBias { kAsIs, kPullUp, kPullDown, kDisabled };

// What is asked of the line; every setting here is applied by both
// implementations.
struct GpioLineRequest {
  std::string chip;  // a path (/dev/gpiochipN), a gpiochipN name or a chip label
  unsigned offset = 0;
  bool active_low = false;
  GpioBias bias = GpioBias::kAsIs;
  // When set, only a chip of this label is taken (a chip opened again must
  // be the one recorded at load, not another that took its number).
  std::string expect_label;
};

// One GPIO input line, already requested with edge detection on both
// edges; value() is the line's active state (1 active, 0 inactive) or -1
// with errno set when it could not be read. Destroying it releases the line,
// then closes its chip.
class GpioLine {
 public:
  virtual ~GpioLine() = default;
  virtual int value() = 0;
  // The chip's label and device path, as found when the line was requested.
  virtual std::string chip_label() const { return ""; }
  virtual std::string chip_path() const { return ""; }
  // The descriptor that turns readable when edge events are queued; -1
  // without edge events.
  virtual int event_fd() { return -1; }
  // Reads the queued edge events (after event_fd() turned readable): how
  // many of them made the line active, or -1 when they could not be read.
  virtual int read_active_edges() { return 0; }
};

// Requests the line as an input with edge events on both edges and the
// consumer name "tivand"; null with the reason (and its errno) when the chip
// or the line cannot be had.
std::unique_ptr<GpioLine> open_gpio_line(const GpioLineRequest& request, std::string* why);

// The consumer name the line is requested under (shown by gpioinfo).
inline constexpr char kGpioConsumer[] = "tivand";

// Opens the chip at a path and says its label; nullopt with errno set when
// it cannot be opened. Each implementation keeps the chip it opened last.
using GpioChipProbe = std::function<std::optional<std::string>(const std::string& path)>;

// Finds the chip a request names: by its path, by its name (/dev/NAME),
// else by its label among `paths` (the chips in /dev); with expect_label
// set, a chip of another label is never taken. Returns the path of the chip
// the probe opened last, or empty with the reason: no such chip, a chip
// that is now another, or no permission to open one.
std::string find_gpio_chip(const GpioLineRequest& request, const std::vector<std::string>& paths,
                           const GpioChipProbe& probe, std::string* why);

// The GPIO chips in /dev (gpiochip0, gpiochip1, ...), sorted.
std::vector<std::string> gpio_chip_paths();

// The reasons both implementations give, errno_value being the failure's.
std::string gpio_no_line_text(const GpioLineRequest& request, int errno_value);
std::string gpio_request_failed_text(const GpioLineRequest& request, int errno_value);

}  // namespace tivand
