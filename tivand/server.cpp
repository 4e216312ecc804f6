#include "tivand/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>

#include "contract/control.h"
#include "contract/driver_socket.h"
#include "contract/local_time.h"
#include "contract/protocol.h"

namespace tivand {

namespace {

using contract::UniqueFd;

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

bool file_id(const std::string& path, FileId* id) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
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
  mode_t old = umask(077);
  int rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int e = errno;
  umask(old);
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd.get(), 64) != 0 ||
      !file_id(path, id)) {
    if (rc == 0) e = errno;
    *why = "cannot bind " + path + ": " + std::strerror(e);
    if (rc == 0) unlink(path.c_str());
    return {};
  }
  return fd;
}

enum class LockResult { kTaken, kHeldElsewhere, kFailed };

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
  s->lock_fd = std::move(fd);
  s->lock_id = id;
  return LockResult::kTaken;
}

// Descriptors kept back from the connections: the driver's own (standard
// streams, sockets, lock, epoll, signal, timer, spare) and those it needs to
// bind its sockets again.
constexpr rlim_t kReservedFds = 16;

size_t connection_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return rl.rlim_cur > kReservedFds + 1 ? static_cast<size_t>(rl.rlim_cur - kReservedFds) : 1;
}

enum class Kind { kDriverListen, kControlListen, kSignal, kTimer, kCall, kControl };

// What an epoll event points at.
struct Source {
  Kind kind;
};

// One client connection. The connections are kept in the order of their last
// activity, idlest first.
struct Conn : Source {
  UniqueFd fd;
  bool closed = false;
  std::list<Conn>::iterator self;
};

bool watch(int ep, Source* source, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.ptr = source;
  return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

struct Loop {
  Sockets* s = nullptr;
  Card* card = nullptr;
  CallCounters counters;
  contract::LocalTime clock;  // the local time each call is answered at
  UniqueFd ep, sig_fd, timer_fd;
  // Held in reserve for when the descriptors run out with no connection to
  // close: given up for a moment to accept and at once close a connection
  // there is no room for.
  UniqueFd spare_fd;
  Source driver_listen{Kind::kDriverListen}, control_listen{Kind::kControlListen};
  Source signal{Kind::kSignal}, timer{Kind::kTimer};
  bool running = true;
  bool failed = false;
  size_t max_conns = 1;
  std::list<Conn> conns;  // open, idlest first
  // Closed in this batch of events; kept until its end, since a later event
  // of the batch may still point at one.
  std::list<Conn> dead;
  std::string last_problem;  // reported once, not every second
};

void report(Loop& l, const std::string& problem) {
  if (problem == l.last_problem) return;
  l.last_problem = problem;
  if (!problem.empty()) std::fprintf(stderr, "tivand: %s\n", problem.c_str());
}

void close_conn(Loop& l, Conn& c) {
  if (c.closed) return;
  epoll_ctl(l.ep.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
  c.fd.reset();
  c.closed = true;
  l.dead.splice(l.dead.end(), l.conns, c.self);
}

void touch(Loop& l, Conn& c) {
  l.conns.splice(l.conns.end(), l.conns, c.self);
}

// Makes room for one more connection by closing the one idle longest.
bool evict_idlest(Loop& l) {
  if (l.conns.empty()) return false;
  close_conn(l, l.conns.front());
  return true;
}

void accept_all(Loop& l, int listen_fd, Kind kind) {
  for (;;) {
    UniqueFd fd(accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) {
        if (evict_idlest(l)) continue;
        if (l.spare_fd) {
          // Left waiting, the connection would keep the listening socket
          // ready and the loop spinning, while the caller hangs unanswered.
          l.spare_fd.reset();
          UniqueFd excess(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
          const bool took = excess.valid();
          excess.reset();
          l.spare_fd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
          if (took) continue;
        }
      }
      return;  // EAGAIN: all taken
    }
    std::string why;
    if (!ipc::peer_allowed(fd.get(), &why)) {
      std::fprintf(stderr, "tivand: connection refused: %s\n", why.c_str());
      continue;
    }
    Conn& c = l.conns.emplace_back();
    c.kind = kind;
    c.fd = std::move(fd);
    c.self = std::prev(l.conns.end());
    if (!watch(l.ep.get(), &c, c.fd.get())) {
      std::fprintf(stderr, "tivand: cannot watch a connection: %s\n", std::strerror(errno));
      close_conn(l, c);
      continue;
    }
    while (l.conns.size() > l.max_conns) evict_idlest(l);
  }
}

// One register call: one recv, one send. A frame of any other size than 16
// bytes (an empty one included) is answered with the whole words received,
// the rest zero and the carry flag set, so that its caller never waits for
// an answer that does not come.
void handle_call(Loop& l, Conn& c, uint32_t events) {
  uint8_t buf[ipc::kFrameBytes + 1];
  const ssize_t n = recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) close_conn(l, c);
    return;
  }
  // Nothing to read and the peer gone: the end of the connection.
  if (n == 0 && (events & (EPOLLHUP | EPOLLRDHUP))) {
    close_conn(l, c);
    return;
  }
  uint16_t regs[REGISTER_WORDS];
  if (n == ipc::kFrameBytes) {
    ipc::decode_frame(buf, regs);
    answer_call(*l.card, regs, l.clock.local_us(), &l.counters);
  } else {
    uint8_t words[ipc::kFrameBytes] = {};
    std::memcpy(words, buf,
                static_cast<size_t>(std::min<ssize_t>(n, ipc::kFrameBytes)) & ~size_t{1});
    ipc::decode_frame(words, regs);
    regs[REG_CFLAG] = CARRY_FLAG;
    ++l.counters.bad_frames;
  }
  ipc::encode_frame(regs, buf);
  // A client that lets its answers pile up loses its connection rather
  // than an answer, so that its calls and answers never go out of step.
  if (send(c.fd.get(), buf, ipc::kFrameBytes, MSG_NOSIGNAL | MSG_DONTWAIT) != ipc::kFrameBytes) {
    close_conn(l, c);
    return;
  }
  touch(l, c);
}

std::string control_answer(Loop& l, const std::string& text) {
  const contract::ParsedRequest request = contract::parse_control_request(text);
  const std::string error(contract::kErrorAnswer);
  switch (request.kind) {
    case contract::ControlRequest::kStatus:
      return status_text(*l.card, l.counters);
    case contract::ControlRequest::kUnload:
      l.running = false;
      return std::string(contract::kUnloadingAnswer);
    case contract::ControlRequest::kTrigger: {
      TriggerMode mode;
      if (!parse_trigger(request.argument, &mode))
        return error + "trigger must be on, off or cycle";
      if (std::string why; !l.card->set_trigger(mode, &why)) return error + why;
      return contract::trigger_request(trigger_name(mode));
    }
    case contract::ControlRequest::kUnknown:
      break;
  }
  return error + "unknown request \"" + request.line + "\"";
}

// Whether the other end of a connection has closed it.
bool peer_gone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

void handle_control(Loop& l, Conn& c) {
  char buf[ipc::kControlBytes];
  const ssize_t n = recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) close_conn(l, c);
    return;
  }
  // A request is carried out only while its sender waits for the answer.
  // `tivand` gives up on a driver that does not answer in time and closes
  // its connection, so a request it gave up on (an unload above all) never
  // takes effect later, when a driver that hung reads it.
  if (n == 0 || peer_gone(c.fd.get())) {
    close_conn(l, c);
    return;
  }
  const std::string answer = control_answer(l, std::string(buf, static_cast<size_t>(n)));
  if (send(c.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(answer.size())) {
    close_conn(l, c);
    return;
  }
  touch(l, c);
}

// Swaps a listening socket for a new one bound at the same path, taking
// first the connections still waiting at the old one.
bool rebind(Loop& l, Source* source, UniqueFd* listen_fd, const std::string& path, FileId* id,
            std::string* why) {
  FileId new_id;
  UniqueFd fresh = bind_socket(path, &new_id, why);
  if (!fresh) return false;
  if (!watch(l.ep.get(), source, fresh.get())) {
    *why = "cannot watch " + path + ": " + std::strerror(errno);
    unlink(path.c_str());
    return false;
  }
  accept_all(l, listen_fd->get(), source == &l.driver_listen ? Kind::kCall : Kind::kControl);
  epoll_ctl(l.ep.get(), EPOLL_CTL_DEL, listen_fd->get(), nullptr);
  *listen_fd = std::move(fresh);
  *id = new_id;
  std::fprintf(stderr, "tivand: %s was removed or replaced; bound it again\n", path.c_str());
  return true;
}

// The once-a-second check of the folder, the lock and the socket files,
// which a cleaner of temporary files may remove while the driver runs.
void keep_files(Loop& l) {
  Sockets* s = l.s;
  std::string why;
  if (!prepare_dir(s->dir, &why)) return report(l, why);
  if (!same_file(s->lock_path, s->lock_id)) {
    switch (take_lock(s, &why)) {
      case LockResult::kTaken:
        break;
      case LockResult::kHeldElsewhere:
        // Its file was removed and another driver loaded since: that driver
        // owns the folder now.
        std::fprintf(stderr, "tivand: another driver took over %s; unloading\n", s->dir.c_str());
        l.running = false;
        return;
      case LockResult::kFailed:
        return report(l, why);
    }
  }
  if (!same_file(s->driver_path, s->driver_id) &&
      !rebind(l, &l.driver_listen, &s->driver_fd, s->driver_path, &s->driver_id, &why))
    return report(l, why);
  if (!same_file(s->control_path, s->control_id) &&
      !rebind(l, &l.control_listen, &s->control_fd, s->control_path, &s->control_id, &why))
    return report(l, why);
  report(l, "");
}

void on_tick(Loop& l) {
  uint64_t expirations;
  while (read(l.timer_fd.get(), &expirations, sizeof expirations) == sizeof expirations) {
  }
  keep_files(l);
  // The limit may have been changed from outside (prlimit).
  l.max_conns = connection_limit();
}

bool set_up(Loop& l) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  l.sig_fd.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  l.timer_fd.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  l.ep.reset(epoll_create1(EPOLL_CLOEXEC));
  l.spare_fd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const itimerspec every_second = {{1, 0}, {1, 0}};
  return l.sig_fd && l.timer_fd && l.ep && l.spare_fd &&
         timerfd_settime(l.timer_fd.get(), 0, &every_second, nullptr) == 0 &&
         watch(l.ep.get(), &l.driver_listen, l.s->driver_fd.get()) &&
         watch(l.ep.get(), &l.control_listen, l.s->control_fd.get()) &&
         watch(l.ep.get(), &l.signal, l.sig_fd.get()) &&
         watch(l.ep.get(), &l.timer, l.timer_fd.get());
}

void dispatch(Loop& l, const epoll_event& ev) {
  Source* source = static_cast<Source*>(ev.data.ptr);
  switch (source->kind) {
    case Kind::kCall:
    case Kind::kControl: {
      Conn& c = *static_cast<Conn*>(source);
      if (c.closed) return;
      if (c.kind == Kind::kCall)
        handle_call(l, c, ev.events);
      else
        handle_control(l, c);
      return;
    }
    case Kind::kDriverListen:
      return accept_all(l, l.s->driver_fd.get(), Kind::kCall);
    case Kind::kControlListen:
      return accept_all(l, l.s->control_fd.get(), Kind::kControl);
    case Kind::kSignal: {
      signalfd_siginfo info;
      while (read(l.sig_fd.get(), &info, sizeof info) == sizeof info) l.running = false;
      return;
    }
    case Kind::kTimer:
      return on_tick(l);
  }
}

}  // namespace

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
  release_sockets(s);
}

void release_sockets(Sockets* s) {
  s->driver_fd.reset();
  s->control_fd.reset();
  s->lock_fd.reset();
}

bool serve(Sockets* s, Card& card) {
  Loop l;
  l.s = s;
  l.card = &card;
  l.max_conns = connection_limit();
  if (!set_up(l)) {
    std::fprintf(stderr, "tivand: cannot set up the serving loop: %s\n", std::strerror(errno));
    l.running = false;
    l.failed = true;
  }
  epoll_event events[64];
  while (l.running) {
    const int n = epoll_wait(l.ep.get(), events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "tivand: epoll_wait: %s\n", std::strerror(errno));
      l.failed = true;
      break;
    }
    for (int i = 0; i < n; ++i) dispatch(l, events[i]);
    l.dead.clear();
  }
  close_sockets(s);
  l.conns.clear();
  return !l.failed;
}

std::string status_text(const Card& card, const CallCounters& counters) {
  char version[16];
  std::snprintf(version, sizeof version, "%d.%d", kMajorVersion, kMinorVersion);
  const TriggerSource* source = card.trigger_source();
  const std::string trigger = source ? source->describe() : trigger_name(card.trigger_mode());
  // The card's own lines (its channels, a hardware trigger's state), where it
  // has more to say than the summary does.
  std::string detail = card.status_detail();
  if (detail == "trigger " + trigger) detail.clear();
  const std::vector<contract::Span> spans = card.spans();
  if (!spans.empty()) {
    if (!detail.empty()) detail += '\n';
    detail.append(contract::kSpansStatusLine);
    detail += contract::format_spans(spans.data(), static_cast<int>(spans.size()));
  }
  // One summary line, then the card's own lines: its channels and trigger.
  return std::string("version ") + version + ", card " + card.describe() + ", trigger " + trigger +
         ", pid " + std::to_string(getpid()) + ", bad frames " +
         std::to_string(counters.bad_frames) + ", bad channels " +
         std::to_string(counters.bad_channels) + ", no reading " +
         std::to_string(counters.no_reading) + ", no trigger " +
         std::to_string(counters.no_trigger) + (detail.empty() ? "" : "\n" + detail);
}

}  // namespace tivand
