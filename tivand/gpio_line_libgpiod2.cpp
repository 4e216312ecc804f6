// GPIO lines through the libgpiod 2.x API (Debian 13): a line is requested
// from its chip with a settings object, a line config and a request config.
#include <dirent.h>
#include <gpiod.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tivand/gpio_line.h"

namespace tivand {

namespace {

// Owners of libgpiod's objects.
template <typename T, void (*Free)(T*)>
struct Freer {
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

// A requested line and its chip; the request is released before the chip
// closes (members go in reverse order).
class Libgpiod2Line : public GpioLine {
 public:
  Libgpiod2Line(Chip chip, Request request, unsigned offset)
      : chip_(std::move(chip)), request_(std::move(request)), offset_(offset) {}
  int value() override {
    const gpiod_line_value v = gpiod_line_request_get_value(request_.get(), offset_);
    return v == GPIOD_LINE_VALUE_ERROR ? -1 : (v == GPIOD_LINE_VALUE_ACTIVE ? 1 : 0);
  }

 private:
  Chip chip_;
  Request request_;
  unsigned offset_;
};

// The GPIO chip devices in /dev, by name (gpiochip0, gpiochip1, ...).
std::vector<std::string> chip_paths() {
  std::vector<std::string> paths;
  DIR* dir = opendir("/dev");
  if (!dir) return paths;
  while (const dirent* e = readdir(dir)) {
    std::string path = std::string("/dev/") + e->d_name;
    if (std::strncmp(e->d_name, "gpiochip", 8) == 0 && gpiod_is_gpiochip_device(path.c_str()))
      paths.push_back(path);
  }
  closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A chip by its name (gpiochipN) first, then by its label, as libgpiod 1.6
// looked chips up.
Chip open_chip(const std::string& name) {
  Chip chip(gpiod_chip_open(("/dev/" + name).c_str()));
  if (chip) return chip;
  for (const std::string& path : chip_paths()) {
    Chip candidate(gpiod_chip_open(path.c_str()));
    if (!candidate) continue;
    ChipInfo info(gpiod_chip_get_info(candidate.get()));
    if (info && name == gpiod_chip_info_get_label(info.get())) return candidate;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<GpioLine> open_gpio_line(const GpioLineRequest& request, std::string* why) {
  Chip chip = open_chip(request.chip);
  if (!chip) {
    *why = gpio_no_chip_text(request);
    return nullptr;
  }
  ChipInfo info(gpiod_chip_get_info(chip.get()));
  if (!info) {
    *why = gpio_no_line_text(request, errno);
    return nullptr;
  }
  if (request.offset >= gpiod_chip_info_get_num_lines(info.get())) {
    *why = gpio_no_line_text(request, EINVAL);
    return nullptr;
  }
  Settings settings(gpiod_line_settings_new());
  LineConfig line_config(gpiod_line_config_new());
  RequestConfig request_config(gpiod_request_config_new());
  if (!settings || !line_config || !request_config ||
      gpiod_line_settings_set_direction(settings.get(), GPIOD_LINE_DIRECTION_INPUT) != 0) {
    *why = gpio_request_failed_text(request, errno);
    return nullptr;
  }
  gpiod_line_settings_set_active_low(settings.get(), request.active_low);
  const unsigned int offset = request.offset;
  if (gpiod_line_config_add_line_settings(line_config.get(), &offset, 1, settings.get()) != 0) {
    *why = gpio_request_failed_text(request, errno);
    return nullptr;
  }
  gpiod_request_config_set_consumer(request_config.get(), kGpioConsumer);
  Request line(gpiod_chip_request_lines(chip.get(), request_config.get(), line_config.get()));
  if (!line) {
    *why = gpio_request_failed_text(request, errno);
    return nullptr;
  }
  return std::make_unique<Libgpiod2Line>(std::move(chip), std::move(line), offset);
}

}  // namespace tivand
