/*
 * Finds the chip a request names by trying candidates through the caller's probe, and words the
 * reasons when that or a later step fails. The path or name is tried first, then the listed chips
 * by label, and the search stops at the first that fits, so on success that chip is the one the
 * probe opened last. Nothing is kept between calls.
 */
#include "tivand/gpio_line.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tivand/sysfs_file.h"

namespace tivand {

namespace {

// The length test asks for at least one digit: a bare "gpiochip" would otherwise pass, its empty
// tail holding no non-digit. "gpiochip12" passes, "gpiochip0a" does not.
bool is_chip_name(const std::string& name) {
  return name.size() > 8 && name.compare(0, 8, "gpiochip") == 0 &&
         name.find_first_not_of("0123456789", 8) == std::string::npos;
}

}  // namespace

std::vector<std::string> gpio_chip_paths() {
  std::vector<std::string> paths;
  DIR* dir = opendir("/dev");
  if (!dir) return paths;
  while (const dirent* e = readdir(dir))
    if (is_chip_name(e->d_name)) paths.push_back(std::string("/dev/") + e->d_name);
  closedir(dir);
  // Sorted as text, so gpiochip10 comes before gpiochip2; of two chips with one label,
  // find_gpio_chip takes the first in this order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string find_gpio_chip(const GpioLineRequest& r, const std::vector<std::string>& paths,
                           const GpioChipProbe& probe, std::string* why) {
  const std::string& want_label = r.expect_label.empty() ? r.chip : r.expect_label;
  std::string denied, other;  // a chip that could not be opened; one of another label
  auto take = [&](const std::string& path, bool by_label) {
    // Cleared so that an EACCES left by an earlier call is not taken for this probe's.
    errno = 0;
    const std::optional<std::string> label = probe(path);
    if (!label) {
      if (errno == EACCES || errno == EPERM) denied = path;
      return false;
    }
    if (by_label) return *label == want_label;
    if (r.expect_label.empty() || *label == r.expect_label) return true;
    other = path + " is now the chip \"" + *label + "\"";
    return false;
  };
  // By path or name.
  std::string direct;
  if (!r.chip.empty() && r.chip[0] == '/') direct = r.chip;
  if (is_chip_name(r.chip)) direct = "/dev/" + r.chip;
  // A chip refused here for its label does not end the search: with expect_label set, the recorded
  // chip may be found under another number.
  if (!direct.empty() && take(direct, false)) return direct;
  // By label: the one asked for, or the one recorded.
  if (direct.empty() || !r.expect_label.empty())
    for (const std::string& path : paths)
      if (path != direct && take(path, true)) return path;
  // A refused permission is told first, as the chip that could not be opened may be the one
  // wanted.
  if (!denied.empty()) {
    *why = "cannot open the GPIO chip " + denied + ": " + errno_name(EACCES) +
           " (the user needs access to /dev/gpiochip*: on Raspberry Pi OS, the gpio group)";
  } else if (!other.empty()) {
    *why = "GPIO chip " + r.chip + " is not the one it was (" + other + ", not \"" +
           r.expect_label + "\")";
  } else {
    *why = "no GPIO chip named or labelled \"" + r.chip + "\" (" + errno_name(ENODEV) +
           "; see ls /dev/gpiochip* and gpiodetect)";
  }
  return "";
}

std::string gpio_no_line_text(const GpioLineRequest& r, int errno_value) {
  return "GPIO chip " + r.chip + " has no line " + std::to_string(r.offset) + ": " +
         errno_name(errno_value) + " (see gpioinfo " + r.chip + ")";
}

std::string gpio_request_failed_text(const GpioLineRequest& r, int errno_value) {
  std::string s = "cannot request GPIO line " + std::to_string(r.offset) + " of " + r.chip +
                  " as an input: " + errno_name(errno_value);
  // A line may be held by a program or by a kernel driver (a device-tree
  // overlay's w1-gpio, an SPI chip select): gpioinfo names either.
  if (errno_value == EBUSY)
    s += " (in use by a program or a kernel driver: gpioinfo shows its consumer)";
  if (errno_value == EACCES || errno_value == EPERM) s += " (on Raspberry Pi OS, the gpio group)";
  return s;
}

}  // namespace tivand
