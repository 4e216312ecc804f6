// The trigger input read from a file whose first byte is 0 or 1 (a legacy
// /sys/class/gpio value, a sysfs attribute, a file a script writes).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "contract/unique_fd.h"
#include "tivand/card.h"

namespace tivand {

// Shared by the trigger sources: whether a descriptor is ready now (for
// reading, or with priority data), and "on, 2 read errors (last EIO ...)".
bool ready_now(int fd, short events);
std::string state_text(int last, uint64_t errors, int last_errno);

// A trigger input read from a file: '1' on and '0' off (before active-low).
// Where the file's changes can be watched (inotify on an ordinary file
// system) its state is read when it changes, not at every query; a sysfs
// value is read at every query. A file found empty (a writer between its
// truncate and its write) leaves the state as it was; any other first byte,
// or a failed read, gives no answer. The file is kept open and opened again
// when its path names another file (replaced by a rename: at once where
// watched, else within a second) or after a failed read (at most once a
// second); a file whose path is gone gives no answer until it returns. Only
// a regular file is taken (every sysfs attribute is one): never a FIFO or a
// device.
class FileTrigger : public TriggerSource {
 public:
  FileTrigger(std::string path, bool active_low, std::string text);
  // Opens the file; false with the reason when it cannot be read.
  bool open(std::string* why);
  // One read of the open file, uncounted; nullopt when it gives no 0 or 1.
  std::optional<bool> peek();
  std::optional<bool> active(int64_t now_us) override;
  std::string describe() const override { return text_; }
  std::string status_detail() const override;
  // A sysfs value (a GPIO's, with its edge set) tells of a change with
  // priority data on the open file; any other file through inotify.
  int event_fd() const override { return sysfs_ ? fd_.get() : notify_.get(); }
  bool event_priority() const override { return sysfs_; }
  void take_events(int64_t now_us) override;

 private:
  // What one read of the file found.
  enum class Read { kValue, kEmpty, kBad, kFailed };
  Read read_value(int* v);
  // Reads the file and takes what it says; false when it gives no answer.
  bool refresh();
  // Whether the path still names the open file.
  enum class PathState { kSame, kReplaced, kGone };
  PathState path_state();
  // Follows the path: the open file dropped where it is gone, the file now
  // under it opened where it was replaced; false when there is none.
  bool follow_path();
  // The inotify watches: the folder, for the name's renames and removals,
  // and the open file, for its writes.
  void watch_path();
  // A read that found the input in state v (1 on, 0 off).
  void seen(int v);

  contract::UniqueFd notify_;
  int dir_wd_ = -1, file_wd_ = -1;
  bool watched_ = false;  // the state comes from the watch
  bool sysfs_ = false;
  int notified_ = -1;  // the state the last sysfs notification found

  std::string path_, name_;
  bool active_low_;
  std::string text_;
  contract::UniqueFd fd_;
  int64_t last_check_us_ = 0;
  int last_ = -1;
  bool bad_ = false;  // the last read gave no answer
  uint64_t errors_ = 0;
  int last_errno_ = 0;
};

// Whether a sysfs GPIO value's change notification that found the input in
// `state` (1 on, 0 off) tells of an on-edge, the last notification having
// found `last_notified` (-1 before the first). Each one does but one that
// finds it off after a state other than off: a state the same as the last
// notification's means the input went through the other one meanwhile, a
// pulse too short to be read.
bool sysfs_notice_is_edge(int state, int last_notified);

}  // namespace tivand
