// A test-only program: shows "A", and at a key writes "B" to video memory,
// then reads the BIOS tick count for about a second without polling the
// keyboard, writes "C" and waits for a key to end with status 0. The
// terminal must not show the "B" before that second is over. The file named
// by CLOCK_PROBE_MARK, when set, is created as that second begins.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/conio.h"
#include "platform/run.h"

namespace {

int clock_probe_main() {
  platform::clear_screen();
  platform::put_text("A");
  platform::read_key();
  platform::put_text("B");
  if (const char* mark = std::getenv("CLOCK_PROBE_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  const uint32_t start = platform::bios_ticks();
  while (platform::bios_ticks() - start < 18) {
  }
  platform::put_text("C");
  platform::read_key();
  return 0;
}

}  // namespace

int main() {
  platform::run_program(clock_probe_main);
}
