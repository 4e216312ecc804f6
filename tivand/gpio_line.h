// One GPIO input line through the kernel's GPIO character device. libgpiod
// changed its API between 1.6 (Debian 12) and 2.x (Debian 13); each has its
// own implementation of open_gpio_line (gpio_line_libgpiod1.cpp and
// gpio_line_libgpiod2.cpp), the build choosing by the installed version.
#pragma once
#include <memory>
#include <string>

namespace tivand {

// What is asked of the line; every setting here is applied by both
// implementations.
struct GpioLineRequest {
  std::string chip;  // a gpiochipN name (/dev/gpiochipN) or a chip label
  unsigned offset = 0;
  bool active_low = false;
};

// One GPIO input line, already requested; value() is the line's active
// state (1 active, 0 inactive) or -1 when it could not be read. Destroying
// it releases the line, then closes its chip.
class GpioLine {
 public:
  virtual ~GpioLine() = default;
  virtual int value() = 0;
};

// Requests the line as an input with the consumer name "tivand"; null with
// the reason when the chip or the line cannot be had.
std::unique_ptr<GpioLine> open_gpio_line(const GpioLineRequest& request, std::string* why);

// The consumer name the line is requested under (shown by gpioinfo).
inline constexpr char kGpioConsumer[] = "tivand";

// The reasons both implementations give, errno_value being the failure's.
std::string gpio_no_chip_text(const GpioLineRequest& request);
std::string gpio_no_line_text(const GpioLineRequest& request, int errno_value);
std::string gpio_request_failed_text(const GpioLineRequest& request, int errno_value);

}  // namespace tivand
