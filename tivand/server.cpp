#include "tivand/server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/driver_socket.h"

namespace tivand {

namespace {

// Prepares the folder: made where missing, then held to the same checks as
// the programs apply.
bool prepare_dir(const std::string& dir, std::string* why) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *why = "cannot use the driver folder " + dir + ": " + std::strerror(errno);
      return false;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = "cannot create the driver folder " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  return ipc::check_socket_dir(dir, why);
}

// Binds a listening socket at path; a socket file there is a dead driver's,
// since the caller holds the lock.
int bind_socket(const std::string& path, std::string* why) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *why = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *why = path + " exists and is not a socket; remove it";
      return -1;
    }
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *why = std::string("cannot create a socket: ") + std::strerror(errno);
    return -1;
  }
  mode_t old = umask(077);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int e = errno;
  umask(old);
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 64) != 0) {
    if (rc == 0) e = errno;
    *why = "cannot bind " + path + ": " + std::strerror(e);
    close(fd);
    return -1;
  }
  return fd;
}

enum Kind : uint32_t { kDriverListen, kControlListen, kSignal, kCall, kControl };

uint64_t tag(Kind kind, int fd) {
  return uint64_t{kind} << 32 | static_cast<uint32_t>(fd);
}

bool watch(int ep, Kind kind, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.u64 = tag(kind, fd);
  return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

struct Loop {
  Sockets* s = nullptr;
  Card* card = nullptr;
  int ep = -1;
  // Held in reserve for when the descriptors run out: given up for a moment
  // to accept and at once close a connection there is no room for.
  int spare_fd = -1;
  bool running = true;
  std::vector<int> clients;   // every open connection
  std::vector<int> to_close;  // closed after the batch, so no fd number is reused within it
};

void accept_all(Loop& l, int listen_fd, Kind kind) {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if ((errno == EMFILE || errno == ENFILE) && l.spare_fd >= 0) {
        // Left waiting, the connection would keep the listening socket
        // ready and the loop spinning, while the caller hangs unanswered.
        close(l.spare_fd);
        int excess = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (excess >= 0) close(excess);
        l.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (excess >= 0) continue;
      }
      return;  // EAGAIN: all taken
    }
    std::string why;
    if (!ipc::peer_allowed(fd, &why)) {
      std::fprintf(stderr, "tivand: connection refused: %s\n", why.c_str());
      close(fd);
      continue;
    }
    if (!watch(l.ep, kind, fd)) {
      close(fd);
      continue;
    }
    l.clients.push_back(fd);
  }
}

void drop(Loop& l, int fd) {
  epoll_ctl(l.ep, EPOLL_CTL_DEL, fd, nullptr);
  l.to_close.push_back(fd);
}

// One register call: one recv, one send. A frame of any other size than 16
// bytes (an empty one included) is dropped and the connection stays.
void handle_call(Loop& l, int fd, uint32_t events) {
  uint8_t buf[ipc::kFrameBytes + 1];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n == ipc::kFrameBytes) {
    uint16_t regs[8];
    ipc::decode_frame(buf, regs);
    answer_call(*l.card, regs, local_now_us());
    ipc::encode_frame(regs, buf);
    // A client that lets its answers pile up loses its connection rather
    // than an answer, so that its calls and answers never go out of step.
    if (send(fd, buf, ipc::kFrameBytes, MSG_NOSIGNAL | MSG_DONTWAIT) != ipc::kFrameBytes)
      drop(l, fd);
    return;
  }
  if (n > 0) return;
  if (n == 0) {
    if (events & (EPOLLHUP | EPOLLRDHUP)) drop(l, fd);
    return;
  }
  if (errno != EAGAIN && errno != EINTR) drop(l, fd);
}

std::string control_answer(Loop& l, std::string request) {
  while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.pop_back();
  if (request == "status") return status_text(*l.card);
  if (request == "unload") {
    l.running = false;
    return "unloading";
  }
  if (request.compare(0, 8, "trigger ") == 0) {
    TriggerMode mode;
    if (!parse_trigger(request.substr(8), &mode)) return "error: trigger must be on, off or cycle";
    if (std::string why; !l.card->set_trigger(mode, &why)) return "error: " + why;
    return std::string("trigger ") + trigger_name(mode);
  }
  return "error: unknown request \"" + request + "\"";
}

void handle_control(Loop& l, int fd) {
  char buf[256];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) drop(l, fd);
    return;
  }
  if (n == 0) {
    drop(l, fd);
    return;
  }
  std::string answer = control_answer(l, std::string(buf, static_cast<size_t>(n)));
  send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

OpenResult open_sockets(Sockets* s, std::string* why) {
  s->dir = ipc::socket_dir();
  s->driver_path = ipc::socket_path();
  s->control_path = ipc::control_path();
  if (!prepare_dir(s->dir, why)) return OpenResult::kFailed;
  std::string lock_path = s->dir + "/driver.lock";
  s->lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (s->lock_fd < 0) {
    *why = "cannot open " + lock_path + ": " + std::strerror(errno);
    return OpenResult::kFailed;
  }
  if (flock(s->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    close(s->lock_fd);
    s->lock_fd = -1;
    if (e == EWOULDBLOCK) return OpenResult::kAlreadyLoaded;
    *why = "cannot lock " + lock_path + ": " + std::strerror(e);
    return OpenResult::kFailed;
  }
  s->driver_fd = bind_socket(s->driver_path, why);
  if (s->driver_fd >= 0) s->control_fd = bind_socket(s->control_path, why);
  if (s->control_fd < 0) {
    close_sockets(s);
    return OpenResult::kFailed;
  }
  return OpenResult::kOk;
}

void close_sockets(Sockets* s) {
  if (s->driver_fd >= 0) {
    unlink(s->driver_path.c_str());
    close(s->driver_fd);
    s->driver_fd = -1;
  }
  if (s->control_fd >= 0) {
    unlink(s->control_path.c_str());
    close(s->control_fd);
    s->control_fd = -1;
  }
  if (s->lock_fd >= 0) {
    close(s->lock_fd);
    s->lock_fd = -1;
  }
}

void serve(Sockets* s, Card& card) {
  Loop l;
  l.s = s;
  l.card = &card;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int sig_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  l.ep = epoll_create1(EPOLL_CLOEXEC);
  l.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (sig_fd < 0 || l.ep < 0 || !watch(l.ep, kDriverListen, s->driver_fd) ||
      !watch(l.ep, kControlListen, s->control_fd) || !watch(l.ep, kSignal, sig_fd)) {
    std::fprintf(stderr, "tivand: cannot set up the serving loop: %s\n", std::strerror(errno));
    l.running = false;
  }
  epoll_event events[64];
  while (l.running) {
    int n = epoll_wait(l.ep, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "tivand: epoll_wait: %s\n", std::strerror(errno));
      break;
    }
    for (int i = 0; i < n; ++i) {
      Kind kind = static_cast<Kind>(events[i].data.u64 >> 32);
      int fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
      switch (kind) {
        case kCall:
          handle_call(l, fd, events[i].events);
          break;
        case kControl:
          handle_control(l, fd);
          break;
        case kDriverListen:
          accept_all(l, fd, kCall);
          break;
        case kControlListen:
          accept_all(l, fd, kControl);
          break;
        case kSignal: {
          signalfd_siginfo info;
          while (read(fd, &info, sizeof info) == sizeof info) l.running = false;
          break;
        }
      }
    }
    for (int fd : l.to_close) {
      close(fd);
      std::erase(l.clients, fd);
    }
    l.to_close.clear();
  }
  close_sockets(s);
  for (int fd : l.clients) close(fd);
  if (l.ep >= 0) close(l.ep);
  if (sig_fd >= 0) close(sig_fd);
  if (l.spare_fd >= 0) close(l.spare_fd);
}

int64_t local_now_us() {
  // The zone offset is looked up again every quarter hour, which catches
  // every daylight-saving change in use.
  static int64_t offset_quarter = -1;
  static int64_t offset_s = 0;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t sec = ts.tv_sec;
  if (sec / 900 != offset_quarter) {
    offset_quarter = sec / 900;
    time_t t = static_cast<time_t>(sec);
    tm local;
    if (localtime_r(&t, &local)) offset_s = local.tm_gmtoff;
  }
  return (sec + offset_s) * 1'000'000 + ts.tv_nsec / 1000;
}

std::string status_text(const Card& card) {
  char version[16];
  std::snprintf(version, sizeof version, "%d.%d", kMajorVersion, kMinorVersion);
  return std::string("version ") + version + ", card " + card.describe() + ", trigger " +
         trigger_name(card.trigger_mode()) + ", pid " + std::to_string(getpid());
}

}  // namespace tivand
