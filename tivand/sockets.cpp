/*
 * Gives one driver at a time the use of a folder and binds the two sockets that clients reach it
 * through. Opening follows a fixed order: the folder is made and checked, the lock taken, then the
 * driver socket and the control socket bound. Binding relies on the lock, because it deletes a
 * socket file it finds at the path. The device and inode recorded for each file later tell whether
 * a path still names the driver's own, so closing removes only those.
 */
#include "tivand/sockets.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "contract/driver_socket.h"

namespace tivand {

using contract::UniqueFd;

namespace {

bool file_id(const std::string& path, FileId* id) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

// Prepares the folder: made where missing, then held to the same checks as
// the programs apply.
bool prepare_dir(const std::string& dir, std::string* why) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *why = "cannot use the driver folder " + dir + ": " + std::strerror(errno);
      return false;
    }
    // EEXIST is accepted because another process may make the folder just after the lstat; the
    // check below judges the folder whoever made it.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = "cannot create the driver folder " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  return ipc::check_socket_dir(dir, why);
}

// Whether path still names the file that was there as `id`.
bool same_file(const std::string& path, const FileId& id) {
  FileId now;
  return file_id(path, &now) && now.dev == id.dev && now.ino == id.ino;
}

// Binds a listening socket at path; a socket file there is a dead driver's
// (or one left after a cleaner), since the caller holds the lock.
UniqueFd bind_socket(const std::string& path, FileId* id, std::string* why) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit with its terminating NUL: with Linux's 108-byte sun_path, 107 characters
  // pass and 108 are refused.
  if (path.size() >= sizeof addr.sun_path) {
    *why = "socket path too long: " + path;
    return {};
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *why = path + " exists and is not a socket; remove it";
      return {};
    }
    unlink(path.c_str());
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    *why = std::string("cannot create a socket: ") + std::strerror(errno);
    return {};
  }
  // bind creates the socket file under this umask, so group and others have no access even before
  // the chmod below.
  mode_t old = umask(077);
  int rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int e = errno;
  umask(old);
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd.get(), 64) != 0 ||
      !file_id(path, id)) {
    // When bind itself failed, e already holds its errno, and the file at the path is not this
    // call's to remove.
    if (rc == 0) e = errno;
    *why = "cannot bind " + path + ": " + std::strerror(e);
    if (rc == 0) unlink(path.c_str());
    return {};
  }
  return fd;
}

LockResult take_lock(Sockets* s, std::string* why) {
  UniqueFd fd(open(s->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    *why = "cannot open " + s->lock_path + ": " + std::strerror(errno);
    return LockResult::kFailed;
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return LockResult::kHeldElsewhere;
    *why = "cannot lock " + s->lock_path + ": " + std::strerror(errno);
    return LockResult::kFailed;
  }
  FileId id;
  if (!file_id(s->lock_path, &id)) {
    *why = "cannot lock " + s->lock_path + ": " + std::strerror(errno);
    return LockResult::kFailed;
  }
  // s changes only here, so a failed attempt leaves a lock it already holds in place.
  s->lock_fd = std::move(fd);
  s->lock_id = id;
  return LockResult::kTaken;
}

OpenResult open_sockets(Sockets* s, std::string* why) {
  s->dir = ipc::socket_dir();
  s->lock_path = s->dir + "/driver.lock";
  s->driver_path = ipc::socket_path();
  s->control_path = ipc::control_path();
  if (!prepare_dir(s->dir, why)) return OpenResult::kFailed;
  switch (take_lock(s, why)) {
    case LockResult::kTaken:
      break;
    case LockResult::kHeldElsewhere:
      return OpenResult::kAlreadyLoaded;
    case LockResult::kFailed:
      return OpenResult::kFailed;
  }
  s->driver_fd = bind_socket(s->driver_path, &s->driver_id, why);
  if (s->driver_fd) s->control_fd = bind_socket(s->control_path, &s->control_id, why);
  // An empty control_fd covers both failures, since the control socket is not tried without the
  // driver one. Closing then removes a driver socket already bound and gives up the lock.
  if (!s->control_fd) {
    close_sockets(s);
    return OpenResult::kFailed;
  }
  return OpenResult::kOk;
}

void close_sockets(Sockets* s) {
  // A file that is no longer the driver's own (bound by a driver loaded
  // after this one took over) stays.
  if (s->driver_fd && same_file(s->driver_path, s->driver_id)) unlink(s->driver_path.c_str());
  if (s->control_fd && same_file(s->control_path, s->control_id)) unlink(s->control_path.c_str());
  // The lock goes after the unlinks, so that while it is held no other driver can bind between the
  // check and the removal.
  release_sockets(s);
}

void release_sockets(Sockets* s) {
  s->driver_fd.reset();
  s->control_fd.reset();
  s->lock_fd.reset();
}

}  // namespace tivand
