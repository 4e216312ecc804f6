// The serving loop's control requests, and the once-a-second care of its
// folder, lock and socket files.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contract/control.h"
#include "contract/driver_socket.h"
#include "tivand/control.h"
#include "tivand/serving_loop.h"

namespace tivand::serving {

namespace {

// Whether the other end of a connection has closed it.
bool peer_gone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Swaps a listening socket for a new one bound at the same path, taking
// first the connections still waiting at the old one.
bool rebind(Loop& loop, Source* source, UniqueFd* listen_fd, const std::string& path, FileId* id,
            std::string* why) {
  FileId new_id;
  UniqueFd fresh = bind_socket(path, &new_id, why);
  if (!fresh) return false;
  if (!watch(loop.ep.get(), source, fresh.get())) {
    *why = "cannot watch " + path + ": " + std::strerror(errno);
    unlink(path.c_str());
    return false;
  }
  accept_all(loop, listen_fd->get(), source == &loop.driver_listen ? Kind::kCall : Kind::kControl);
  epoll_ctl(loop.ep.get(), EPOLL_CTL_DEL, listen_fd->get(), nullptr);
  *listen_fd = std::move(fresh);
  *id = new_id;
  std::fprintf(stderr, "tivand: %s was removed or replaced; bound it again\n", path.c_str());
  return true;
}

}  // namespace

void handle_control(Loop& loop, Conn& c) {
  char buf[ipc::kControlBytes];
  const ssize_t n = recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) close_conn(loop, c);
    return;
  }
  // A request is carried out only while its sender waits for the answer.
  // `tivand` gives up on a driver that does not answer in time and closes
  // its connection, so a request it gave up on (an unload above all) never
  // takes effect later, when a driver that hung reads it.
  if (n == 0 || peer_gone(c.fd.get())) {
    close_conn(loop, c);
    return;
  }
  // A wake-up takes no further requests: what its program sends is dropped.
  if (c.waker) return;
  const std::string request(buf, static_cast<size_t>(n));
  const contract::ControlRequest kind = contract::parse_control_request(request).kind;
  if (kind == contract::ControlRequest::kWake || kind == contract::ControlRequest::kWakeReading)
    return start_waking(loop, c, kind == contract::ControlRequest::kWakeReading);
  bool unload = false;
  const std::string answer = control_answer(*loop.card, loop.counters, request, &unload);
  if (unload) loop.running = false;
  if (send(c.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(answer.size())) {
    close_conn(loop, c);
    return;
  }
  touch(loop, c);
  wake_waiters(loop);  // a trigger setting changed
}

// The once-a-second check of the folder, the lock and the socket files,
// which a cleaner of temporary files may remove while the driver runs.
void keep_files(Loop& loop) {
  Sockets* s = loop.s;
  std::string why;
  if (!prepare_dir(s->dir, &why)) return report(loop, why);
  if (!same_file(s->lock_path, s->lock_id)) {
    switch (take_lock(s, &why)) {
      case LockResult::kTaken:
        break;
      case LockResult::kHeldElsewhere:
        // Its file was removed and another driver loaded since: that driver
        // owns the folder now.
        std::fprintf(stderr, "tivand: another driver took over %s; unloading\n", s->dir.c_str());
        loop.running = false;
        return;
      case LockResult::kFailed:
        return report(loop, why);
    }
  }
  if (!same_file(s->driver_path, s->driver_id) &&
      !rebind(loop, &loop.driver_listen, &s->driver_fd, s->driver_path, &s->driver_id, &why))
    return report(loop, why);
  if (!same_file(s->control_path, s->control_id) &&
      !rebind(loop, &loop.control_listen, &s->control_fd, s->control_path, &s->control_id, &why))
    return report(loop, why);
  report(loop, "");
}

}  // namespace tivand::serving
