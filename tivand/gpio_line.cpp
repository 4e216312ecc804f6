#include "tivand/gpio_line.h"

#include <cstring>

namespace tivand {

std::string gpio_no_chip_text(const GpioLineRequest& r) {
  return "no GPIO chip named or labelled \"" + r.chip + "\" (see ls /dev/gpiochip* and gpiodetect)";
}

std::string gpio_no_line_text(const GpioLineRequest& r, int errno_value) {
  return "GPIO chip " + r.chip + " has no line " + std::to_string(r.offset) + ": " +
         std::strerror(errno_value) + " (see gpioinfo " + r.chip + ")";
}

std::string gpio_request_failed_text(const GpioLineRequest& r, int errno_value) {
  return "cannot request GPIO line " + std::to_string(r.offset) + " of " + r.chip +
         " as an input: " + std::strerror(errno_value);
}

}  // namespace tivand
