// A test-only program: shows each screen image over the whole terminal, the
// next one at every key, and ends with status 0 after the last.
#include "common/screens/images.h"
#include "common/screens/window.h"
#include "platform/run.h"

namespace {

int show_images_main() {
  const uint8_t* const images[] = {LOGONDATA, TIMSCREEN, LOGON, LOGPARM, LOGSCRN};
  cursor_off();
  for (const uint8_t* image : images) {
    puttext(1, 1, 80, 25, image);
    getkey();
  }
  clrscr();
  cursor_on();
  return 0;
}

}  // namespace

int main() {
  platform::run_program(show_images_main);
}
