#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/video.h"

namespace platform {

VideoMemory video;

namespace {
Machine* installed = nullptr;
constexpr int kMaxHooks = 16;
ResetHook hooks[kMaxHooks];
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

void install_machine(Machine* m) {
  installed = m;
  reset_video();
  for (int i = 0; i < hook_count; ++i) hooks[i]();
}

Machine& machine() {
  if (installed == nullptr) {
    std::fputs("no machine installed\n", stderr);
    std::abort();
  }
  return *installed;
}

void register_reset_hook(ResetHook hook) {
  for (int i = 0; i < hook_count; ++i)
    if (hooks[i] == hook) return;
  if (hook_count < kMaxHooks) hooks[hook_count++] = hook;
}

}  // namespace platform
