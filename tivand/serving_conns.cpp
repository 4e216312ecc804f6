// The serving loop's connections: accepted, ordered by activity, closed.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contract/driver_socket.h"
#include "tivand/serving_loop.h"

namespace tivand::serving {

namespace {

// Descriptors kept back from the connections: the driver's own (standard
// streams, sockets, lock, epoll, signal, timer, spare) and those it needs to
// bind its sockets again.
constexpr rlim_t kReservedFds = 16;

// Makes room for one more connection by closing the one idle longest.
bool evict_idlest(Loop& loop) {
  if (loop.conns.empty()) return false;
  close_conn(loop, loop.conns.front());
  return true;
}

}  // namespace

size_t connection_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return rl.rlim_cur > kReservedFds + 1 ? static_cast<size_t>(rl.rlim_cur - kReservedFds) : 1;
}

bool watch(int ep, Source* source, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.ptr = source;
  return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void report(Loop& loop, const std::string& problem) {
  if (problem == loop.last_problem) return;
  loop.last_problem = problem;
  if (!problem.empty()) std::fprintf(stderr, "tivand: %s\n", problem.c_str());
}

void close_conn(Loop& loop, Conn& c) {
  if (c.closed) return;
  if (c.parked) --loop.parked;
  if (c.reader) --loop.readers;
  epoll_ctl(loop.ep.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
  c.fd.reset();
  c.closed = true;
  loop.dead.splice(loop.dead.end(), loop.conns, c.self);
}

void touch(Loop& loop, Conn& c) {
  loop.conns.splice(loop.conns.end(), loop.conns, c.self);
}

void accept_all(Loop& loop, int listen_fd, Kind kind) {
  for (;;) {
    UniqueFd fd(accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) {
        if (evict_idlest(loop)) continue;
        if (loop.spare_fd) {
          // Left waiting, the connection would keep the listening socket
          // ready and the loop spinning, while the caller hangs unanswered.
          loop.spare_fd.reset();
          UniqueFd excess(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
          const bool took = excess.valid();
          excess.reset();
          loop.spare_fd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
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
    Conn& c = loop.conns.emplace_back();
    c.kind = kind;
    c.fd = std::move(fd);
    // Edges before the connection are not this client's.
    c.latch.seen = loop.card->trigger_edges(loop.clock.local_us());
    c.self = std::prev(loop.conns.end());
    if (!watch(loop.ep.get(), &c, c.fd.get())) {
      std::fprintf(stderr, "tivand: cannot watch a connection: %s\n", std::strerror(errno));
      close_conn(loop, c);
      continue;
    }
    while (loop.conns.size() > loop.max_conns) evict_idlest(loop);
  }
}

void set_events(Loop& loop, Conn& c, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &c;
  if (epoll_ctl(loop.ep.get(), EPOLL_CTL_MOD, c.fd.get(), &ev) != 0) close_conn(loop, c);
}

int64_t mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace tivand::serving
