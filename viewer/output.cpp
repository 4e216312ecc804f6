#include "viewer/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "contract/ending_signals.h"
#include "contract/signal_fd.h"

namespace tivanview {

namespace {

// The output an ending signal removes: one export at a time per process.
const char* g_path = nullptr;
dev_t g_dev = 0;
ino_t g_ino = 0;
struct sigaction g_old[std::size(contract::kEndingSignals)];
bool g_set[std::size(contract::kEndingSignals)] = {};

// The name still being the output (as in discard), removed; then the
// signal's default end (SA_RESETHAND: raised again once this returns).
void remove_and_end(int sig) {
  const int saved = errno;
  struct stat st {};
  if (g_path != nullptr && lstat(g_path, &st) == 0 && st.st_dev == g_dev && st.st_ino == g_ino)
    unlink(g_path);
  raise(sig);
  errno = saved;
}

void guard(const char* path, dev_t dev, ino_t ino) {
  g_path = path;
  g_dev = dev;
  g_ino = ino;
  struct sigaction sa {};
  sa.sa_handler = remove_and_end;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(contract::kEndingSignals); ++i) {
    const int sig = contract::kEndingSignals[i];
    // One ignored on entry stays ignored (a background job's SIGINT).
    g_set[i] = !contract::ignored(sig) && sigaction(sig, &sa, &g_old[i]) == 0;
  }
}

void unguard() {
  for (size_t i = 0; i < std::size(contract::kEndingSignals); ++i)
    if (g_set[i]) {
      // Valid signals and actions: it cannot fail.
      sigaction(contract::kEndingSignals[i], &g_old[i], nullptr);
      g_set[i] = false;
    }
  g_path = nullptr;
}

}  // namespace

Output::~Output() {
  if (guarded_) unguard();
}

bool Output::open(const std::string& path, std::string& error) {
  // No O_TRUNC yet: what the name is must be known before anything in it
  // is lost. O_NONBLOCK: a FIFO without a reader is refused, not waited on.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  if (fd.get() < 0) {
    error = errno == ELOOP ? "a symbolic link: not followed" : std::strerror(errno);
    if (errno == ENXIO) error = "a FIFO with no reader";
    return false;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    if (ftruncate(fd.get(), 0) != 0) {
      error = std::strerror(errno);
      return false;
    }
  } else if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  // Writes block as usual from here on.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  fd_ = std::move(fd);
  path_ = path;
  regular_ = S_ISREG(st.st_mode);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  if (regular_) {
    guard(path_.c_str(), dev_, ino_);
    guarded_ = true;
  }
  return true;
}

bool Output::close() {
  const int fd = fd_.release();
  const bool ok = fd < 0 || ::close(fd) == 0;
  // Written whole: a signal from now on leaves it.
  if (ok && guarded_) {
    unguard();
    guarded_ = false;
  }
  return ok;
}

void Output::discard() {
  fd_.reset();
  if (guarded_) {
    unguard();
    guarded_ = false;
  }
  if (!regular_ || path_.empty()) return;
  // Only while the name is still the file this export wrote: another file
  // may have taken it since (a moved output, a shared folder).
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    unlink(path_.c_str());
}

}  // namespace tivanview
