/*
 * Connects a caller to the driver over Unix sequenced-packet sockets and carries one request and
 * one answer at a time. A connection is handed out only after the folder, the file type of the
 * path and the peer's uid have passed, in that order; a failure leaves its reason in why. Register
 * calls and control requests both go through exchange, which sends once and then sleeps in poll
 * until an answer, the deadline, a wake descriptor or due work ends the sleep.
 */
#include "contract/driver_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "contract/mono_clock.h"

namespace ipc {

std::string socket_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // An empty value must not be used, or the folder would become /tivan at the root.
  if (xdg && *xdg) return std::string(xdg) + "/tivan";
  return "/tmp/tivan-" + std::to_string(getuid());
}

std::string socket_path() {
  return socket_dir() + "/driver.sock";
}
std::string control_path() {
  return socket_dir() + "/ctl.sock";
}

namespace {

std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

using contract::mono_us;

int64_t mono_ms() {
  return mono_us() / 1000;
}

// A blocking connect waits while the listening socket's backlog is full;
// the send timeout bounds that wait.
bool set_send_timeout(int fd, int timeout_ms) {
  timeval tv{};  // zero: no limit
  // 2500 ms becomes 2 s and 500000 us. A negative timeout leaves both fields zero, which lifts an
  // earlier limit.
  if (timeout_ms > 0) {
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
  } else if (timeout_ms == 0) {
    tv.tv_usec = 1;  // zero would mean no limit
  }
  return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

contract::UniqueFd connect_checked(const std::string& path, std::string* why, int timeout_ms) {
  const std::string dir = socket_dir();
  struct stat st;
  // Only a missing folder means that no driver is loaded; other lstat errors are left to
  // check_socket_dir, which names them.
  if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    *why = std::string(kNoDriverLoaded) + " (no folder " + dir + ")";
    return {};
  }
  if (!check_socket_dir(dir, why)) return {};
  // connect() would follow a link; only the socket itself is used.
  if (lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    *why = path + " is not a socket; refusing to use it";
    return {};
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too, hence >=; this keeps the memcpy of size() + 1 bytes within
  // sun_path.
  if (path.size() >= sizeof addr.sun_path) {
    *why = "socket path too long: " + path;
    return {};
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // SOCK_SEQPACKET keeps message boundaries, so one recv yields one whole answer and call can
  // judge it by its length.
  contract::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) {
    *why = std::string("cannot create a socket: ") + std::strerror(errno);
    return {};
  }
  const int64_t end = mono_ms() + timeout_ms;
  int rc;
  for (;;) {
    // Each retry after EINTR gets only the time that is left, so signals cannot stretch the wait:
    // with 1500 of 2000 ms gone, the next try gets 500.
    if (timeout_ms >= 0 &&
        !set_send_timeout(fd.get(), static_cast<int>(std::max<int64_t>(0, end - mono_ms())))) {
      *why = std::string("cannot set a socket timeout: ") + std::strerror(errno);
      return {};
    }
    rc = connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0 || errno != EINTR) break;
  }
  if (rc < 0) {
    // Saved first, since building the strings may change errno. EAGAIN here means that the send
    // timeout ran out while the backlog was full.
    const int e = errno;
    if (e == ENOENT || e == ECONNREFUSED)
      *why = std::string(kNoDriverLoaded) + " (no one answers at " + path + ")";
    else if (e == EAGAIN)
      *why = "the driver does not answer (it takes no connection at " + path + ")";
    else
      *why = "cannot connect to " + path + ": " + std::strerror(e);
    return {};
  }
  // The limit is for connect alone; left in place, it would also bound every later send on this
  // descriptor.
  if (timeout_ms >= 0 && !set_send_timeout(fd.get(), -1)) {
    *why = std::string("cannot clear a socket timeout: ") + std::strerror(errno);
    return {};
  }
  if (!peer_allowed(fd.get(), why)) return {};
  return fd;
}

}  // namespace

bool check_socket_dir(const std::string& dir, std::string* why) {
  struct stat st;
  // lstat does not follow a link, so a link to a proper folder fails the directory test below.
  if (lstat(dir.c_str(), &st) != 0) {
    *why = "cannot use the driver folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "the driver folder " + dir + " is not a directory; refusing to use it";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *why = "the driver folder " + dir + " belongs to uid " + std::to_string(st.st_uid) +
           ", not to this user (uid " + std::to_string(geteuid()) + "); refusing to use it";
    return false;
  }
  if (st.st_mode & 077) {
    *why = "the driver folder " + dir + " is open to others (mode " + octal_mode(st.st_mode) +
           ", must be 0700); refusing to use it";
    return false;
  }
  return true;
}

bool peer_allowed(int fd, std::string* why) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    *why = std::string("cannot identify the peer: ") + std::strerror(errno);
    return false;
  }
  if (cred.uid == geteuid() || cred.uid == 0) return true;
  *why = "the peer runs as uid " + std::to_string(cred.uid) + ", not as this user (uid " +
         std::to_string(geteuid()) + ") or root; refused";
  return false;
}

contract::UniqueFd connect_to(Endpoint endpoint, int timeout_ms, std::string* why) {
  return connect_checked(endpoint == Endpoint::kDriver ? socket_path() : control_path(), why,
                         timeout_ms);
}

int connect_driver(std::string* why, int timeout_ms) {
  return connect_checked(socket_path(), why, timeout_ms).release();
}

// Low byte first whatever the host's byte order: regs[1] = 0x1234 gives frame[2] = 0x34 and
// frame[3] = 0x12.
void encode_frame(const uint16_t regs[8], uint8_t frame[kFrameBytes]) {
  for (int i = 0; i < 8; ++i) {
    frame[2 * i] = static_cast<uint8_t>(regs[i] & 0xFF);
    frame[2 * i + 1] = static_cast<uint8_t>(regs[i] >> 8);
  }
}

void decode_frame(const uint8_t frame[kFrameBytes], uint16_t regs[8]) {
  for (int i = 0; i < 8; ++i) regs[i] = static_cast<uint16_t>(frame[2 * i] | frame[2 * i + 1] << 8);
}

CallStatus exchange(int fd, const void* request, size_t request_len, void* answer,
                    size_t answer_cap, size_t* answer_len, int timeout_ms, const Watch& watch) {
  // The descriptors polled live on the stack: no allocation per call.
  if (fd < 0 || watch.wake.size() > kMaxWake) return CallStatus::kGone;
  ssize_t n;
  do {
    // With MSG_NOSIGNAL a peer that hung up gives an error, and so kGone, instead of a SIGPIPE.
    n = send(fd, request, request_len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(request_len)) return CallStatus::kGone;

  // The driver stays at index 0 and the wake descriptors follow without gaps, so a count of 1
  // leaves them out of the poll.
  pollfd fds[1 + kMaxWake];
  nfds_t wake_count = 0;
  fds[0] = {fd, POLLIN, 0};
  for (int w : watch.wake)
    if (w >= 0) fds[1 + wake_count++] = {w, POLLIN, 0};
  // Kept in microseconds: a poll in whole milliseconds must not end a span
  // early.
  const int64_t start = mono_us();
  const int64_t end = start + int64_t{timeout_ms} * 1000;
  const int64_t wake_from = start + int64_t{watch.wake_after_ms} * 1000;
  for (;;) {
    const int64_t now = mono_us();
    int64_t wait = -1;
    // Tested before poll: a timeout of 0 sends the request and returns kTimedOut without looking
    // for an answer.
    if (timeout_ms >= 0) {
      wait = end - now;
      if (wait <= 0) return CallStatus::kTimedOut;
    }
    // The wake descriptors count only from wake_from on.
    const bool woken = wake_count > 0 && now >= wake_from;
    // The poll must end when the wake descriptors begin to count: with 1000 ms to the deadline and
    // wake_after_ms 200, it sleeps 200 ms and the next pass includes them.
    if (wake_count > 0 && !woken && (wait < 0 || wake_from - now < wait)) wait = wake_from - now;
    if (watch.work != nullptr) {
      const int due = watch.work->due_in_ms();
      // run() takes time, so the loop then measures the deadline anew. Work that stays due at 0
      // keeps the loop from reaching poll.
      if (due == 0) {
        watch.work->run();
        continue;
      }
      if (due > 0 && (wait < 0 || int64_t{due} * 1000 < wait)) wait = int64_t{due} * 1000;
    }
    // Rounded down, the last 400 us would become poll(0) and spin; -1 stays as it is and means no
    // limit.
    if (wait > 0) wait = (wait + 999) / 1000;  // to whole milliseconds, rounded up
    const nfds_t nfds = 1 + (woken ? wake_count : 0);
    const int ready = poll(fds, nfds, static_cast<int>(wait));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return CallStatus::kGone;
    }
    if (ready == 0) continue;  // the deadlines are checked above
    // Looked at before the wake descriptors, so an answer that arrives together with a key still
    // counts.
    if (fds[0].revents != 0) break;
    for (nfds_t i = 1; i < nfds; ++i)
      if (fds[i].revents != 0) return CallStatus::kInterrupted;
  }
  do {
    n = recv(fd, answer, answer_cap, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // 0 is a hang-up, which poll reports just as it does an answer.
  if (n <= 0) return CallStatus::kGone;
  if (answer_len) *answer_len = static_cast<size_t>(n);
  return CallStatus::kAnswered;
}

CallStatus call(int fd, uint16_t regs[8], int timeout_ms, const Watch& watch) {
  uint8_t frame[kFrameBytes];
  encode_frame(regs, frame);
  // One byte more than a frame, so that an over-long answer is seen as such.
  uint8_t answer[kFrameBytes + 1];
  size_t got = 0;
  const CallStatus st =
      exchange(fd, frame, sizeof frame, answer, sizeof answer, &got, timeout_ms, watch);
  if (st != CallStatus::kAnswered) return st;
  // A shorter message would leave part of answer unset for decode_frame to read.
  if (got != kFrameBytes) return CallStatus::kGone;
  decode_frame(answer, regs);
  return CallStatus::kAnswered;
}

CallStatus control(int fd, const std::string& request, std::string* answer, int timeout_ms) {
  char buf[kControlBytes];
  size_t got = 0;
  const CallStatus st =
      exchange(fd, request.data(), request.size(), buf, sizeof buf, &got, timeout_ms);
  if (st == CallStatus::kAnswered && answer) answer->assign(buf, got);
  return st;
}

}  // namespace ipc
