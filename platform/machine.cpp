/*
 * Holds the one installed machine and the video memory, and hands out the machine's ports by
 * reference. install_machine copies the port pointers, blanks the screen and then runs the hooks
 * in the order they were registered, so a hook already finds the new ports and a cleared video
 * memory.
 */
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/video.h"

namespace platform {

VideoMemory video;

namespace {
Machine installed;
constexpr int kMaxHooks = 16;
ResetHook hooks[kMaxHooks];
// Zero before dynamic initialisation starts, so file-scope registrations elsewhere can run in
// whatever order.
int hook_count = 0;
}  // namespace

void reset_video() {
  for (int i = 0; i < kScreenBytes; i += 2) {
    video.cells[i] = ' ';
    video.cells[i + 1] = kStartAttribute;
  }
  video.cursor_row = 0;
  video.cursor_col = 0;
  video.cursor_visible = true;
  video.cursor_large = false;
}

void install_machine(const Machine& m) {
  installed = m;
  reset_video();
  for (int i = 0; i < hook_count; ++i) hooks[i]();
}

namespace {

template <typename Port>
Port& port(Port* p) {
  if (p == nullptr) {
    std::fputs("no machine installed\n", stderr);
    std::abort();
  }
  return *p;
}

}  // namespace

KeyPort& key_port() {
  return port(installed.keys);
}
ClockPort& clock_port() {
  return port(installed.clock);
}
DriverPort& driver_port() {
  return port(installed.driver);
}
FilePort& file_port() {
  return port(installed.files);
}
DisplayPort& display_port() {
  return port(installed.display);
}

void register_reset_hook(ResetHook hook) {
  // A hook given twice is kept once.
  for (int i = 0; i < hook_count; ++i)
    if (hooks[i] == hook) return;
  if (hook_count < kMaxHooks) hooks[hook_count++] = hook;
}

}  // namespace platform
