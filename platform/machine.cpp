#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "contract/control.h"
#include "contract/driver_socket.h"
#include "contract/local_time.h"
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

FileProbe Machine::file_probe(const char* name) {
  return files::probe(name);
}
FileOpen Machine::file_create(const char* name) {
  return files::create(name);
}
FileOpen Machine::file_reopen(const char* name, const FileProbe& probe) {
  return files::reopen(name, probe);
}
int Machine::file_append(int handle, const char* data, size_t len) {
  return files::append(handle, data, len);
}
int Machine::file_close(int handle) {
  return files::close(handle);
}
int Machine::file_set_attribute(int handle, const char* name, const char* value) {
  return files::set_attribute(handle, name, value);
}

void Machine::driver_spans(char* out, size_t cap) {
  if (cap == 0) return;
  out[0] = '\0';
  contract::UniqueFd conn = ipc::connect_to(ipc::Endpoint::kControl, ipc::kCallTimeoutMs);
  std::string answer;
  if (!conn || ipc::control(conn.get(), std::string(contract::kStatusRequest), &answer,
                            ipc::kCallTimeoutMs) != ipc::CallStatus::kAnswered)
    return;
  const std::string spans = contract::spans_in_status(answer);
  if (spans.size() < cap) std::memcpy(out, spans.c_str(), spans.size() + 1);
}

int Machine::utc_offset(int64_t local_us) {
  return static_cast<int>(contract::zone_offset_at_local(local_us));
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
