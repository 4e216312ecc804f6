// GPIO lines through the libgpiod 2.x API (Debian 13): a line is requested
// from its chip with a settings object, a line config and a request config.
#include <gpiod.h>

#include <cerrno>
#include <optional>

#include "tivand/gpio_line.h"

namespace tivand {

namespace {

// Owners of libgpiod's objects.
template <typename T, void (*Free)(T*)>
struct Freer {
  // The free function is part of the type, so each owner is no larger than a plain pointer. It is
  // not called for null.
  void operator()(T* p) const { Free(p); }
};
using Chip = std::unique_ptr<gpiod_chip, Freer<gpiod_chip, gpiod_chip_close>>;
using ChipInfo = std::unique_ptr<gpiod_chip_info, Freer<gpiod_chip_info, gpiod_chip_info_free>>;
using Settings =
    std::unique_ptr<gpiod_line_settings, Freer<gpiod_line_settings, gpiod_line_settings_free>>;
using LineConfig =
    std::unique_ptr<gpiod_line_config, Freer<gpiod_line_config, gpiod_line_config_free>>;
using RequestConfig =
    std::unique_ptr<gpiod_request_config, Freer<gpiod_request_config, gpiod_request_config_free>>;
using Request =
    std::unique_ptr<gpiod_line_request, Freer<gpiod_line_request, gpiod_line_request_release>>;
using EventBuffer = std::unique_ptr<gpiod_edge_event_buffer,
                                    Freer<gpiod_edge_event_buffer, gpiod_edge_event_buffer_free>>;

// A requested line and its chip; the request is released before the chip
// closes (members go in reverse order).
class Libgpiod2Line : public GpioLine {
 public:
  // The members are set up in the order of their declaration, whatever the order written here. The
  // event buffer may come back null; the line can then still be read, but without edge events.
  Libgpiod2Line(Chip chip, Request request, unsigned offset, std::string label)
      : chip_(std::move(chip)),
        request_(std::move(request)),
        offset_(offset),
        label_(std::move(label)),
        events_(gpiod_edge_event_buffer_new(kEvents)) {}
  int value() override {
    const gpiod_line_value v = gpiod_line_request_get_value(request_.get(), offset_);
    // The library's error value becomes -1, so it cannot be mistaken for an inactive line.
    return v == GPIOD_LINE_VALUE_ERROR ? -1 : (v == GPIOD_LINE_VALUE_ACTIVE ? 1 : 0);
  }
  // Without a buffer the events could not be drained, and a caller waiting on the descriptor would
  // be woken again and again, so none is offered.
  int event_fd() override { return events_ ? gpiod_line_request_get_fd(request_.get()) : -1; }
  int read_active_edges() override {
    if (!events_) return -1;
    // Reads at most as many events as the buffer holds and leaves the rest queued. With nothing
    // queued the call would wait.
    const int n = gpiod_line_request_read_edge_events(request_.get(), events_.get(), kEvents);
    if (n < 0) return -1;
    int rising = 0;
    // The events belong to the buffer and are not freed here; the next read overwrites them.
    for (int i = 0; i < n; ++i)
      rising += gpiod_edge_event_get_event_type(gpiod_edge_event_buffer_get_event(
                    events_.get(), static_cast<unsigned long>(i))) == GPIOD_EDGE_EVENT_RISING_EDGE;
    return rising;
  }
  std::string chip_label() const override { return label_; }
  std::string chip_path() const override { return gpiod_chip_get_path(chip_.get()); }

 private:
  // Used both to size the buffer and to limit a read, so the two cannot drift apart.
  static constexpr size_t kEvents = 16;
  Chip chip_;
  // Must stay declared after chip_, since that order is what releases the request first.
  Request request_;
  unsigned offset_;
  std::string label_;
  EventBuffer events_;
};

gpiod_line_bias bias_of(GpioBias bias) {
  switch (bias) {
    case GpioBias::kPullUp:
      return GPIOD_LINE_BIAS_PULL_UP;
    case GpioBias::kPullDown:
      return GPIOD_LINE_BIAS_PULL_DOWN;
    case GpioBias::kDisabled:
      return GPIOD_LINE_BIAS_DISABLED;
    case GpioBias::kAsIs:
      break;
  }
  // Reached for kAsIs, which leaves the line's bias untouched.
  return GPIOD_LINE_BIAS_AS_IS;
}

}  // namespace

std::unique_ptr<GpioLine> open_gpio_line(const GpioLineRequest& request, std::string* why) {
  Chip chip;
  // Kept next to chip and set by the same probe, so after a successful search both describe the
  // chip that matched.
  std::string label;
  const GpioChipProbe probe = [&](const std::string& path) -> std::optional<std::string> {
    // The path is checked to be a GPIO chip device before it is opened; otherwise chip becomes
    // null. Either way the chip of the previous probe is closed.
    chip.reset(gpiod_is_gpiochip_device(path.c_str()) ? gpiod_chip_open(path.c_str()) : nullptr);
    if (!chip) return std::nullopt;
    ChipInfo info(gpiod_chip_get_info(chip.get()));
    if (!info) return std::nullopt;
    // The label is copied because the text belongs to info, which is freed when the probe returns.
    label = gpiod_chip_info_get_label(info.get());
    return label;
  };
  // The path is needed only to tell success from failure, since chip_path() asks the open chip for
  // it.
  if (find_gpio_chip(request, gpio_chip_paths(), probe, why).empty()) return nullptr;
  ChipInfo info(gpiod_chip_get_info(chip.get()));
  if (!info) {
    *why = gpio_no_line_text(request, errno);
    return nullptr;
  }
  // Offsets count from 0, so a chip with 54 lines ends at 53. No library call has failed here and
  // errno means nothing, so EINVAL is given instead.
  if (request.offset >= gpiod_chip_info_get_num_lines(info.get())) {
    *why = gpio_no_line_text(request, EINVAL);
    return nullptr;
  }
  // These three objects only describe the request and are freed on return, on failure as well as
  // success. The chip and the request live on in the returned line.
  Settings settings(gpiod_line_settings_new());
  LineConfig line_config(gpiod_line_config_new());
  RequestConfig request_config(gpiod_request_config_new());
  if (!settings || !line_config || !request_config ||
      gpiod_line_settings_set_direction(settings.get(), GPIOD_LINE_DIRECTION_INPUT) != 0) {
    *why = gpio_request_failed_text(request, errno);
    return nullptr;
  }
  // This setter returns nothing, so unlike its neighbours it has no failure to check.
  gpiod_line_settings_set_active_low(settings.get(), request.active_low);
  if (gpiod_line_settings_set_bias(settings.get(), bias_of(request.bias)) != 0) {
    *why = gpio_request_failed_text(request, errno);
    return nullptr;
  }
  // Edges of the line's active state (with active-low, a rising edge is the
  // line going low).
  if (gpiod_line_settings_set_edge_detection(settings.get(), GPIOD_LINE_EDGE_BOTH) != 0) {
    *why = gpio_request_failed_text(request, errno);
    return nullptr;
  }
  // The call below takes an array of offsets; the address of this one variable serves as an array
  // of length 1.
  const unsigned int offset = request.offset;
  if (gpiod_line_config_add_line_settings(line_config.get(), &offset, 1, settings.get()) != 0) {
    *why = gpio_request_failed_text(request, errno);
    return nullptr;
  }
  gpiod_request_config_set_consumer(request_config.get(), kGpioConsumer);
  // Up to here the settings were only collected. This is the call that asks the kernel for the
  // line, so a line held by another program shows up here as EBUSY.
  Request line(gpiod_chip_request_lines(chip.get(), request_config.get(), line_config.get()));
  if (!line) {
    *why = gpio_request_failed_text(request, errno);
    return nullptr;
  }
  // The chip and the request both change owner, so nothing is released when the locals go out of
  // scope.
  return std::make_unique<Libgpiod2Line>(std::move(chip), std::move(line), offset, label);
}

}  // namespace tivand
