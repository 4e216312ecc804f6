// GPIO lines through the libgpiod 1.6 API (Debian 12).
#include <gpiod.h>

#include <cerrno>

#include "tivand/gpio_line.h"

namespace tivand {

namespace {

// A requested line and its chip; the line is released before the chip closes.
class Libgpiod1Line : public GpioLine {
 public:
  Libgpiod1Line(gpiod_chip* chip, gpiod_line* line) : chip_(chip), line_(line) {}
  ~Libgpiod1Line() override {
    gpiod_line_release(line_);
    gpiod_chip_close(chip_);
  }
  Libgpiod1Line(const Libgpiod1Line&) = delete;
  Libgpiod1Line& operator=(const Libgpiod1Line&) = delete;
  int value() override { return gpiod_line_get_value(line_); }

 private:
  gpiod_chip* chip_;
  gpiod_line* line_;
};

}  // namespace

std::unique_ptr<GpioLine> open_gpio_line(const GpioLineRequest& request, std::string* why) {
  // A chip by its name (gpiochipN) first, then by its label.
  gpiod_chip* chip = gpiod_chip_open_by_name(request.chip.c_str());
  if (!chip) chip = gpiod_chip_open_by_label(request.chip.c_str());
  if (!chip) {
    *why = gpio_no_chip_text(request);
    return nullptr;
  }
  gpiod_line* line = gpiod_chip_get_line(chip, request.offset);
  if (!line) {
    *why = gpio_no_line_text(request, errno);
    gpiod_chip_close(chip);
    return nullptr;
  }
  const int flags = request.active_low ? GPIOD_LINE_REQUEST_FLAG_ACTIVE_LOW : 0;
  if (gpiod_line_request_input_flags(line, kGpioConsumer, flags) != 0) {
    *why = gpio_request_failed_text(request, errno);
    gpiod_chip_close(chip);
    return nullptr;
  }
  return std::make_unique<Libgpiod1Line>(chip, line);
}

}  // namespace tivand
