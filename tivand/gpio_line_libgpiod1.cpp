// GPIO lines through the libgpiod 1.6 API (Debian 12).
#include "tivand/gpio_line_libgpiod1.h"

#include <gpiod.h>

#include <cerrno>

#include "tivand/gpio_line.h"

namespace tivand {

// Returns 0 when only falling edges were read, which is not a failure; rising, falling, rising
// gives 2. Events past the sixteenth stay queued for the next call.
int read_active_edges_v1(int fd) {
  gpiod_line_event events[16];
  const int n = gpiod_line_event_read_fd_multiple(fd, events, 16);
  if (n < 0) return -1;
  int rising = 0;
  for (int i = 0; i < n; ++i) rising += events[i].event_type == GPIOD_LINE_EVENT_RISING_EDGE;
  return rising;
}

namespace {

struct ChipCloser {
  void operator()(gpiod_chip* chip) const { gpiod_chip_close(chip); }
};
using Chip = std::unique_ptr<gpiod_chip, ChipCloser>;

// A requested line and its chip; the line is released before the chip closes.
class Libgpiod1Line : public GpioLine {
 public:
  // Takes over the chip, which owns the line: the line pointer is valid only while chip_ is open.
  Libgpiod1Line(Chip chip, gpiod_line* line, std::string path)
      : chip_(std::move(chip)), line_(line), path_(std::move(path)) {}
  // A destructor's body runs before the members are destroyed, so the line is given back while
  // chip_ is still open.
  ~Libgpiod1Line() override { gpiod_line_release(line_); }
  Libgpiod1Line(const Libgpiod1Line&) = delete;
  Libgpiod1Line& operator=(const Libgpiod1Line&) = delete;
  int value() override { return gpiod_line_get_value(line_); }
  int event_fd() override { return gpiod_line_event_get_fd(line_); }
  int read_active_edges() override { return read_active_edges_v1(event_fd()); }
  std::string chip_label() const override { return gpiod_chip_label(chip_.get()); }
  std::string chip_path() const override { return path_; }

 private:
  Chip chip_;
  gpiod_line* line_;
  std::string path_;
};

int bias_flags(GpioBias bias) {
  switch (bias) {
    case GpioBias::kPullUp:
      return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
    case GpioBias::kPullDown:
      return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
    case GpioBias::kDisabled:
      return GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE;
    case GpioBias::kAsIs:
      break;
  }
  // No flag: the request leaves the line's bias as it finds it.
  return 0;
}

}  // namespace

std::unique_ptr<GpioLine> open_gpio_line(const GpioLineRequest& request, std::string* why) {
  Chip chip;
  // Each reset closes the chip of the probe before, so refused chips do not stay open, and the
  // chip whose path find_gpio_chip returns is still held here for the line request below.
  const GpioChipProbe probe = [&chip](const std::string& path) -> std::optional<std::string> {
    chip.reset(gpiod_chip_open(path.c_str()));
    if (!chip) return std::nullopt;
    return std::string(gpiod_chip_label(chip.get()));
  };
  const std::string path = find_gpio_chip(request, gpio_chip_paths(), probe, why);
  if (path.empty()) return nullptr;
  gpiod_line* line = gpiod_chip_get_line(chip.get(), request.offset);
  if (!line) {
    *why = gpio_no_line_text(request, errno);
    return nullptr;
  }
  const int flags =
      (request.active_low ? GPIOD_LINE_REQUEST_FLAG_ACTIVE_LOW : 0) | bias_flags(request.bias);
  // Edges of the line's active state: with active-low, a rising edge is
  // the line going low.
  if (gpiod_line_request_both_edges_events_flags(line, kGpioConsumer, flags) != 0) {
    *why = gpio_request_failed_text(request, errno);
    // Returning closes the chip through its unique_ptr; the request failed, so there is no line to
    // release.
    return nullptr;
  }
  // Moving the unique_ptr does not move the chip it points to, so line stays valid under the new
  // owner.
  return std::make_unique<Libgpiod1Line>(std::move(chip), line, path);
}

}  // namespace tivand
