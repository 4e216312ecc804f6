/*
 * Finds the file to follow when the user names a folder or a pattern, and notices activity around
 * it. parse_choice() splits the argument into a folder and a name pattern, newest_file() scans
 * that folder afresh on each call, and DirWatch holds a non-blocking inotify descriptor for a poll
 * loop. drain() tells only that something else changed; which file is newest now is for another
 * newest_file() call to say.
 */
#include "tivanpub/newest.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tivanpub {

bool parse_choice(const std::string& file, FileChoice* out) {
  std::string path = file;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *out = {path, "*"};
    return true;
  }
  const size_t slash = path.rfind('/');
  const std::string last = path.substr(slash + 1);
  if (last.find_first_of("*?[") == std::string::npos) return false;
  *out = {slash == 0 ? "/" : path.substr(0, slash), last};
  return true;
}

std::string newest_file(const FileChoice& choice) {
  DIR* d = opendir(choice.dir.c_str());
  if (!d) return {};
  std::string best;
  timespec best_time{};
  for (dirent* e; (e = readdir(d)) != nullptr;) {
    if (e->d_name[0] == '.' || fnmatch(choice.pattern.c_str(), e->d_name, FNM_PERIOD) != 0)
      continue;
    struct stat st {};
    // Links are not followed, so a symbolic link fails the regular-file test and is passed over. A
    // file that vanished since readdir() is skipped too.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    const timespec t = st.st_mtim;
    // Seconds, then nanoseconds, then the name decide, so the result does not depend on the order
    // in which readdir() lists files.
    const bool newer =
        best.empty() || t.tv_sec > best_time.tv_sec ||
        (t.tv_sec == best_time.tv_sec &&
         (t.tv_nsec > best_time.tv_nsec || (t.tv_nsec == best_time.tv_nsec && e->d_name > best)));
    if (newer) {
      best = e->d_name;
      best_time = t;
    }
  }
  closedir(d);
  // The root folder is dropped before joining, giving "/a.dta" and not "//a.dta".
  return best.empty() ? best : (choice.dir == "/" ? "" : choice.dir) + "/" + best;
}

DirWatch::DirWatch(const std::string& dir) {
  fd_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd_ && inotify_add_watch(fd_.get(), dir.c_str(),
                               IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE) < 0) {
    // Closing the descriptor may change errno, which the caller reads for the reason.
    const int e = errno;
    fd_.reset();
    errno = e;
  }
}

// The descriptor does not block, so read() fails once the queue is empty and that ends the loop.
bool DirWatch::drain(const std::string& name) {
  bool other = false;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(fd_.get(), buf, sizeof buf)) > 0;)
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const char* file = buf + at + sizeof ev;
      // An event without a name concerns the folder itself or a queue overflow; it counts as
      // another file, which leads to one look too many rather than a missed change.
      if (ev.len == 0 || name != file) other = true;
      // ev.len includes the padding after the name, so this lands on the next event.
      at += static_cast<ssize_t>(sizeof ev + ev.len);
    }
  return other;
}

}  // namespace tivanpub
