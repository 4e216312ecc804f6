// Publisher's side of the file: opening it, its changes, its replacement,
// and with a folder or a pattern, moving on to the logger's newest file.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tivanpub/publisher.h"

namespace tivanpub {

bool Publisher::open_file() {
  std::string why;
  auto watch = std::make_unique<follow::FileWatch>(path_);
  if (watch->fd() < 0) {
    std::fprintf(stderr, "tivanpub: %s: cannot follow: %s\n", name_.c_str(), std::strerror(errno));
    return false;
  }
  if (!source_.open(path_, &why)) {
    std::fprintf(stderr, "tivanpub: %s: %s\n", name_.c_str(), why.c_str());
    return false;
  }
  watch_ = std::move(watch);
  gone_ = false;
  source_.update(false);
  return true;
}

bool Publisher::on_file_events(uint32_t events) {
  struct stat st {};
  if ((events & (IN_DELETE_SELF | IN_MOVE_SELF)) ||
      ((events & IN_ATTRIB) && fstat(source_.fd(), &st) == 0 && st.st_nlink == 0)) {
    if (!gone_)
      std::fprintf(stderr, "tivanpub: %s was removed or moved; waiting for a file of that name\n",
                   name_.c_str());
    gone_ = true;
  }
  const LogSource::Change change = source_.update((events & IN_ATTRIB) != 0);
  changed_at_ = Clock::now();
  if (change == LogSource::Change::kNewRun) new_run();
  if (change == LogSource::Change::kCutBack) cut_back();
  if (failed_) return false;
  if (source_.bad_line() && reported_bad_ != source_.bad_line()) {
    reported_bad_ = source_.bad_line();
    std::fprintf(stderr,
                 "tivanpub: %s: line %lld is not a row of the log format; waiting for a new run\n",
                 name_.c_str(), static_cast<long long>(*source_.bad_line()));
  }
  return true;
}

// While the path names no file or another one, looks once a second for a
// file of that name: a new one is a new run.
void Publisher::check_replaced() {
  struct stat now {
  }, ours{};
  if (stat(path_.c_str(), &now) != 0 || fstat(source_.fd(), &ours) != 0) return;
  if (now.st_dev == ours.st_dev && now.st_ino == ours.st_ino) return;
  // A file refused once (another user's) is not looked at again; its inode
  // number may come back for a new file, of another owner or kind.
  const std::array<uint64_t, 4> seen{now.st_dev, now.st_ino, now.st_uid, now.st_mode};
  if (refused_file_ == seen) return;
  if (!open_file()) {
    refused_file_ = seen;
    return;
  }
  refused_file_.reset();
  std::fprintf(stderr, "tivanpub: %s is back; publishing it from its first row\n", name_.c_str());
  new_run();
}

// The logger cut the file back (a row it could not store). The same run
// while it still holds every row sent: those beyond its end were never
// sent, and are not now.
void Publisher::cut_back() {
  const int64_t sent = window_.next() - 1;
  if (source_.rows() >= sent) return;
  std::fprintf(stderr,
               "tivanpub: %s was cut back to %lld rows, fewer than the %lld sent; publishing it "
               "from its first row\n",
               name_.c_str(), static_cast<long long>(source_.rows()), static_cast<long long>(sent));
  new_run();
}

// With a folder or a pattern: the newest file there, once the one followed
// has gone out whole (its rows all acknowledged). The one found at the start
// is resumed as the states say; one that appeared since, from its first row
// (unless a state of it says otherwise); one after another, a new run.
bool Publisher::choose_file() {
  if (!choice_) return true;
  const std::string newest = newest_file(*choice_);
  if (newest.empty() || newest == path_) return true;
  if (watch_) {
    if (source_.settled() < source_.rows()) source_.settle();
    if (!window_.empty() || window_.acked() < source_.rows()) {
      other_changed_ = true;  // looked at again after the next answers
      return true;
    }
  }
  const bool first = path_.empty();
  const std::string before = path_;
  path_ = newest;
  name_ = newest;
  if (!open_file()) {
    path_ = before;
    name_ = before.empty() ? options_.file : before;
    return true;  // said; looked at again on the folder's next change
  }
  std::fprintf(stderr, "tivanpub: following %s, the newest in %s\n", path_.c_str(),
               choice_->dir.c_str());
  if (first) return resume_file(starting_ ? options_.from_start : true);
  new_run();
  return !failed_;
}

}  // namespace tivanpub
