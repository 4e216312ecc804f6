/*
 * Runs program code against a simulated clock, a scripted keyboard, an in-memory disk and a
 * scripted driver. The clock counts microseconds and moves when the program polls, waits or calls
 * the driver, not with real time. Each such step goes through tick(), which also lets the disk
 * work off its queued jobs and ends a script that has run too long. File calls look names up in a
 * map and queue their writes, or go to the real implementation when real_files is set. run()
 * starts the program routine and turns the exceptions that end it into a return value.
 */
#include "tests/support/fake_machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contract/log_row.h"
#include "contract/run_list.h"
#include "contract/start_stamp.h"
#include "platform/video.h"

namespace platform {

FakeMachine::FakeMachine() {
  set_time(10, 0, 0);
}
FakeMachine::~FakeMachine() = default;

// Hundredths are the smallest unit taken, each 10000 microseconds: 10:00:00.00 on day 0 gives
// 36000 * 100 * 10000 = 36000000000.
int64_t FakeMachine::at(int h, int m, int s, int hs, int64_t day) {
  return ((day * 86400 + h * 3600 + m * 60 + s) * 100 + hs) * 10000;
}

void FakeMachine::set_time(int h, int m, int s, int hs, int64_t day) {
  now_us = at(h, m, s, hs, day);
  start_us_ = now_us;
}

void FakeMachine::press(int code, int64_t at_us) {
  keys_.push_back({code & 0xFF, at_us});
}

// An extended key is two reads, a zero and then the scan code. The code carries time -1, so it is
// due as soon as the zero has been taken.
void FakeMachine::press_ext(int scan, int64_t at_us) {
  keys_.push_back({0, at_us});
  keys_.push_back({scan, -1});
}

// Only the first character waits for at_us; the others are due at once behind it, since keys leave
// the queue strictly in order.
void FakeMachine::type(const std::string& text, int64_t at_us) {
  for (char c : text) {
    press(static_cast<unsigned char>(c), at_us);
    at_us = -1;
  }
}

// The disk runs before the limit is checked, so jobs due by now are done even when this step ends
// the script. Without limit_us the limit is 24 hours after the start; landing exactly on it is
// still allowed.
void FakeMachine::tick(int64_t us) {
  now_us += us;
  run_disk();
  const int64_t limit = limit_us != 0 ? limit_us : start_us_ + 86400LL * 1000000;
  if (now_us > limit) throw ScriptEnd{};
}

// Polling costs time, so a loop that waits for a key by polling reaches the key's moment. Only the
// front key counts: a later one cannot overtake it.
bool FakeMachine::key_ready() {
  key_cut_call_ = false;
  tick(poll_cost_us);
  return !keys_.empty() && keys_.front().at_us <= now_us;
}

int FakeMachine::read_key() {
  key_cut_call_ = false;
  // With no key left the program would block for good, so the script ends here and run() returns
  // -1.
  if (keys_.empty()) throw ScriptEnd{};
  Key k = keys_.front();
  if (k.at_us > now_us) {
    ++blocking_waits;
    now_us = k.at_us;
  }
  tick(0);
  keys_.pop_front();
  return k.code;
}

// Wakes at the deadline or at the front key, whichever is earlier: at time 100 with deadline 500
// and a key at 300, the clock goes to 300 and the result is true. A deadline already past does not
// turn the clock back. The key stays queued for read_key().
bool FakeMachine::wait_key(int64_t deadline_us) {
  key_cut_call_ = false;
  if (!keys_.empty() && keys_.front().at_us <= now_us) return true;
  ++blocking_waits;
  int64_t wake = deadline_us;
  if (!keys_.empty() && keys_.front().at_us < wake) wake = keys_.front().at_us;
  if (wake > now_us) now_us = wake;
  tick(0);
  return !keys_.empty() && keys_.front().at_us <= now_us;
}

int64_t FakeMachine::local_us() {
  tick(poll_cost_us);
  return now_us;
}

// Takes the first match in queue order, not the earliest time; keys marked -1 are passed over.
int64_t FakeMachine::next_key_after(int64_t from_us) const {
  for (const Key& k : keys_)
    if (k.at_us > from_us) return k.at_us;
  return -1;
}

bool FakeMachine::driver_call(uint16_t regs[8]) {
  ++driver_calls;
  // After a key has cut a call, further calls are refused until one of the keyboard functions
  // clears the flag. A refused call still costs time, so a loop of retries moves the clock on.
  const int allowed_ms = key_cut_call_ ? 0 : hold_off_.allowed_ms(now_us);
  if (allowed_ms == 0) {
    tick(driver_cost_us);
    return false;
  }
  const int64_t start = now_us;
  const int64_t takes = driver_time_us ? driver_time_us(regs) : driver_cost_us;
  const int64_t timeout = allowed_ms * 1000LL;
  const int64_t waits = takes < timeout ? takes : timeout;
  // Only a key that comes while the call waits ends it, and not before the
  // quiet time is over: keys typed earlier are the program's already.
  const int64_t key_at = next_key_after(start);
  if (key_at >= 0) {
    const int64_t quiet_end = start + call_rules::kQuietMs * 1000LL;
    // A key inside the quiet time cuts the call only when that time ends; a later key cuts it at
    // its own moment. A cut that would fall exactly on the end of the wait no longer counts.
    const int64_t cut = key_at > quiet_end ? key_at : quiet_end;
    if (cut < start + waits) {
      tick(cut - start);
      key_cut_call_ = true;
      ++driver_cuts;
      return false;
    }
  }
  tick(waits);
  // A call that takes exactly the allowed time counts as timed out. The hold-off starts from the
  // clock after the wait, and only an answered call clears it.
  if (takes >= timeout) {
    ++driver_timeouts;
    hold_off_.timed_out(now_us);
    return false;
  }
  if (!driver) return false;
  hold_off_.clear();
  driver(regs);
  return true;
}

// Replacing a name makes a new file with a new inode number. Handles opened earlier keep the old
// file and its data, and open_count() no longer counts them for this name.
FakeMachine::File& FakeMachine::put_file(const std::string& name, const std::string& data) {
  auto f = std::make_shared<File>();
  f->data = data;
  f->ino = next_ino_++;
  files_[name] = f;
  return *f;
}

void FakeMachine::put_link(const std::string& name) {
  put_file(name).link = true;
}

const FakeMachine::File* FakeMachine::file(const std::string& name) const {
  const auto it = files_.find(name);
  return it == files_.end() ? nullptr : it->second.get();
}

std::string FakeMachine::file_data(const std::string& name) const {
  const File* f = file(name);
  return f == nullptr ? std::string() : f->data;
}

int FakeMachine::open_count(const std::string& name) const {
  const auto it = files_.find(name);
  if (it == files_.end()) return 0;
  int n = 0;
  for (const auto& [handle, f] : open_) n += f == it->second ? 1 : 0;
  return n;
}

FileOpen FakeMachine::open_handle(const std::shared_ptr<File>& f) {
  const int handle = next_handle_++;
  open_[handle] = f;
  return FileOpen{handle, 0};
}

FileProbe FakeMachine::file_probe(const char* name) {
  if (real_files) return real_.file_probe(name);
  const File* f = file(name);
  if (f == nullptr) return FileProbe{};
  return FileProbe{true, 1, f->ino, !f->link && !f->special};
}

FileOpen FakeMachine::file_create(const char* name) {
  if (before_open) before_open(name);
  if (real_files) return real_.file_create(name);
  if (name[0] == '\0') return FileOpen{-1, ENOENT};
  const auto err = create_errors.find(name);
  if (err != create_errors.end()) return FileOpen{-1, err->second};
  if (file(name) != nullptr) return FileOpen{-1, EEXIST};
  put_file(name);
  return open_handle(files_[name]);
}

FileOpen FakeMachine::file_reopen(const char* name, const FileProbe& probe) {
  // The hook runs before any check, so a test can swap or remove the file between the probe and
  // the open.
  if (before_open) before_open(name);
  if (real_files) return real_.file_reopen(name, probe);
  const auto it = files_.find(name);
  if (!probe.exists || it == files_.end()) return FileOpen{-1, ENOENT};
  if (it->second->link) return FileOpen{-1, ELOOP};
  if (it->second->ino != probe.ino) return FileOpen{-1, ESTALE};
  if (it->second->special) return FileOpen{-1, EINVAL};
  const FileOpen f = open_handle(it->second);
  // Emptying is a queued job like any write: while the disk is stalled, the old contents remain.
  queue_.push(RowJob{RowJob::kEmpty, f.fd, {}, {}});
  run_disk();
  return f;
}

LogResume FakeMachine::file_resume(const char* name, const FileProbe& probe) {
  if (before_open) before_open(name);
  if (real_files) return real_.file_resume(name, probe);
  LogResume r;
  auto it = files_.find(name);
  if (!probe.exists) {
    if (it != files_.end()) {
      r.error = EEXIST;
      return r;
    }
    put_file(name);
    it = files_.find(name);
  } else if (it == files_.end()) {
    r.error = ENOENT;
    return r;
  }
  File& f = *it->second;
  // The inode is compared only if the probe saw a file; one created just above has no earlier
  // number to match.
  r.error = f.link ? ELOOP : probe.exists && f.ino != probe.ino ? ESTALE : f.special ? EINVAL : 0;
  if (r.error != 0) return r;
  // A negative end means no acceptable row boundary was found, and the file is left untouched.
  // Otherwise what follows the last whole row is cut off at once, without going through the queue.
  const int64_t end = contract::whole_rows_end(f.data.size(), [&f](uint64_t at, char* row) {
    std::memcpy(row, f.data.data() + at, contract::kRowBytes);
    return true;
  });
  if (end < 0) {
    r.error = EILSEQ;
    return r;
  }
  r.cut_bytes = f.data.size() - static_cast<size_t>(end);
  f.data.resize(static_cast<size_t>(end));
  r.rows = static_cast<uint64_t>(end) / contract::kRowBytes;
  std::snprintf(r.start, sizeof r.start, "%s",
                f.attributes[contract::kStartStampAttribute].c_str());
  std::snprintf(r.runs, sizeof r.runs, "%s", f.attributes[contract::kRunsAttribute].c_str());
  r.attribute_error = attributes_kept ? 0 : ENOTSUP;
  r.fd = open_handle(it->second).fd;
  return r;
}

void FakeMachine::run_disk() {
  while (!queue_.empty() && now_us >= disk_stalled_until_us) queue_.pop(perform(queue_.front()));
}

// The result goes back into the queue through run_disk(), for a later take_error() on the same
// handle.
int FakeMachine::perform(const RowJob& job) {
  const auto it = open_.find(job.file);
  if (it == open_.end()) return EBADF;
  switch (job.kind) {
    case RowJob::kEmpty:
      it->second->data.clear();
      return 0;
    case RowJob::kAttribute:
      if (!attributes_kept) return ENOTSUP;
      it->second->attributes[job.name] = job.data;
      return 0;
    case RowJob::kClose:
      open_.erase(it);
      return 0;
    case RowJob::kRow:
      break;
  }
  std::string& bytes = it->second->data;
  const size_t whole = bytes.size();
  const size_t len = job.data.size();
  int error = write_error;
  if (error != 0 && short_write > 0 && short_write < len) {
    bytes.append(job.data, 0, short_write);
    ++partial_rows;
  }
  if (error == 0) {
    bytes.append(job.data);
    ++syncs;
    error = sync_error;
  }
  // A failed row leaves nothing behind: with 28 bytes stored and short_write 5, the file grows to
  // 33 and is cut back to 28. A failed sync removes the complete row in the same way.
  if (error != 0) bytes.resize(whole);
  return error;
}

int FakeMachine::file_append(int handle, const char* data, size_t len) {
  if (real_files) return real_.file_append(handle, data, len);
  if (open_.count(handle) == 0) return EBADF;
  // An earlier failure is taken before the new row is queued and takes precedence in the result,
  // even over a full queue. In that case an error of the new row is not taken here.
  const int earlier = queue_.take_error(handle);
  if (!queue_.push(RowJob{RowJob::kRow, handle, std::string(data, len), {}}))
    return earlier != 0 ? earlier : kQueueFull;
  run_disk();
  // A row stored at once reports its own failure at once.
  return earlier != 0 ? earlier : queue_.take_error(handle);
}

int FakeMachine::file_close(int handle) {
  if (real_files) return real_.file_close(handle);
  if (open_.count(handle) == 0) return EBADF;
  const int error = queue_.take_error(handle);
  queue_.closing(handle);
  // The close waits its turn behind the rows queued before it, so on a stalled disk the handle
  // still counts as open.
  queue_.push(RowJob{RowJob::kClose, handle, {}, {}});
  run_disk();
  return error;
}

// Returns 0 once the job is queued; a disk that keeps no attributes is not reported here.
int FakeMachine::file_set_attribute(int handle, const char* name, const char* value) {
  if (real_files) return real_.file_set_attribute(handle, name, value);
  if (open_.count(handle) == 0) return EBADF;
  queue_.push(RowJob{RowJob::kAttribute, handle, value, name});
  run_disk();
  return 0;
}

void FakeMachine::driver_spans(char* out, size_t cap) {
  if (cap == 0) return;
  // Text that does not fit with its terminating zero is dropped whole, not cut: a cap of 8 takes
  // up to 7 characters.
  const size_t n = driver_spans_text.size() < cap ? driver_spans_text.size() : 0;
  std::memcpy(out, driver_spans_text.data(), n);
  out[n] = '\0';
}

int FakeMachine::utc_offset(int64_t) {
  return utc_offset_s;
}

void FakeMachine::exit(int status) {
  // The test process lives on after the throw, so buffered output has to be flushed here as a real
  // exit would do.
  std::fflush(nullptr);
  throw ProgramExit{status};
}

int FakeMachine::run(int (*main_routine)()) {
  install();
  // The default limit counts from each run, so one machine can run several routines in turn with
  // its remaining keys and files kept.
  start_us_ = now_us;
  try {
    return main_routine();
  } catch (const ProgramExit& e) {
    return e.status;
  } catch (const ScriptEnd&) {
    return -1;
  }
}

std::string screen_text(int row, int col, int len) {
  std::string s;
  for (int i = 0; i < len; ++i) s += static_cast<char>(screen_char(row, col + i));
  return s;
}

// Rows and columns count from 1 here and from 0 in the cells underneath.
uint8_t screen_char(int row, int col) {
  return cell_char(row - 1, col - 1);
}
uint8_t screen_attr(int row, int col) {
  return cell_attr(row - 1, col - 1);
}

std::string screen_dump() {
  std::string s;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      uint8_t ch = cell_char(r, c);
      // Bytes outside printable ASCII, such as the frame characters, show as dots to keep failure
      // messages readable.
      s += (ch >= 32 && ch < 127) ? static_cast<char>(ch) : '.';
    }
    s += '\n';
  }
  return s;
}

}  // namespace platform
