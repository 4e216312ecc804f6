#include "tivand/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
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
#include "contract/signal_fd.h"
#include "tivand/metrics.h"

namespace tivand {

namespace {

using contract::UniqueFd;

// Descriptors kept back from the connections: the driver's own (standard
// streams, sockets, lock, epoll, signal, timer, spare) and those it needs to
// bind its sockets again.
constexpr rlim_t kReservedFds = 16;

size_t connection_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return rl.rlim_cur > kReservedFds + 1 ? static_cast<size_t>(rl.rlim_cur - kReservedFds) : 1;
}

enum class Kind {
  kDriverListen,
  kControlListen,
  kSignal,
  kTimer,
  kCall,
  kControl,
  kTrigger,
  kNews
};

// What an epoll event points at.
struct Source {
  Kind kind;
};

// One client connection. The connections are kept in the order of their last
// activity, idlest first.
struct Conn : Source {
  UniqueFd fd;
  TriggerLatch latch;  // what this client has seen of the trigger input
  // A control connection that asked to be woken by the trigger input's
  // edges, and the edge count it was last told of.
  bool waker = false;
  uint64_t wake_seen = 0;
  // A wake-up that also tells of channel 0's new readings: its conversion
  // count and the local time of its next possible change when last told.
  bool reader = false;
  uint64_t told_conversion = 0;
  int64_t next_tell_us = 0;
  // Of each channel read in the background, the conversion this client was
  // answered last; a read of one it has had waits for the next conversion,
  // parked here, until kFreshWaitUs at most.
  uint64_t had[16] = {};
  bool parked = false;
  uint16_t parked_regs[8] = {};
  int64_t parked_until_us = 0;  // monotonic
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
  Metrics* metrics = nullptr;
  CallCounters counters;
  contract::LocalTime clock;   // the local time each call is answered at
  contract::SignalFd signals;  // SIGTERM, SIGINT: the end
  UniqueFd ep, timer_fd;
  // Held in reserve for when the descriptors run out with no connection to
  // close: given up for a moment to accept and at once close a connection
  // there is no room for.
  UniqueFd spare_fd;
  Source driver_listen{Kind::kDriverListen}, control_listen{Kind::kControlListen};
  Source signal{Kind::kSignal}, timer{Kind::kTimer}, trigger{Kind::kTrigger}, news{Kind::kNews};
  size_t parked = 0;   // calls waiting for a fresh conversion
  size_t readers = 0;  // wake-ups told of channel 0's readings
  // The trigger source's event_fd_changes() when its descriptor was watched.
  uint64_t trigger_fd_changes = ~uint64_t{0};
  bool running = true;
  bool failed = false;
  size_t max_conns = 1;
  std::list<Conn> conns;  // open, idlest first
  // Closed in this batch of events; kept until its end, since a later event
  // of the batch may still point at one.
  std::list<Conn> dead;
  std::string last_problem;  // reported once, not every second
};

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

// Makes room for one more connection by closing the one idle longest.
bool evict_idlest(Loop& loop) {
  if (loop.conns.empty()) return false;
  close_conn(loop, loop.conns.front());
  return true;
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

// How long a read waits for a conversion its client has not had.
constexpr int64_t kFreshWaitUs = 150000;

int64_t mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The channel of a read call of a channel read in the background, or -1.
int background_read(const Card& card, const uint16_t regs[8]) {
  if (regs[kRegDx] != kDriverSignature || regs[kRegAx] != kTivanRead) return -1;
  const int channel = regs[kRegBx] & 0xFF;
  return channel <= 15 && card.converts_in_background(channel) ? channel : -1;
}

// Answers a call and sends the answer; false when the connection was closed.
bool answer_and_send(Loop& loop, Conn& c, uint16_t regs[8]) {
  const int channel = background_read(*loop.card, regs);
  const uint64_t number = channel >= 0 ? loop.card->conversions(channel) : 0;
  answer_call(*loop.card, regs, loop.clock.local_us(), &loop.counters, &c.latch);
  if (channel >= 0) c.had[channel] = number;
  uint8_t buf[ipc::kFrameBytes];
  ipc::encode_frame(regs, buf);
  // A client that lets its answers pile up loses its connection rather
  // than an answer, so that its calls and answers never go out of step.
  if (send(c.fd.get(), buf, ipc::kFrameBytes, MSG_NOSIGNAL | MSG_DONTWAIT) != ipc::kFrameBytes) {
    close_conn(loop, c);
    return false;
  }
  touch(loop, c);
  return true;
}

void set_events(Loop& loop, Conn& c, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &c;
  if (epoll_ctl(loop.ep.get(), EPOLL_CTL_MOD, c.fd.get(), &ev) != 0) close_conn(loop, c);
}

// Parks a read of a conversion the client has had: its next call is not
// read meanwhile, only its hanging up.
void park(Loop& loop, Conn& c, const uint16_t regs[8], int channel) {
  std::memcpy(c.parked_regs, regs, sizeof c.parked_regs);
  c.parked = true;
  c.parked_until_us = mono_us() + kFreshWaitUs;
  ++loop.parked;
  loop.card->want_conversion(channel);
  set_events(loop, c, EPOLLRDHUP);
}

// Answers the parked reads whose conversion has come or whose wait is over.
void answer_parked(Loop& loop) {
  if (loop.parked == 0) return;
  const int64_t now = mono_us();
  for (auto it = loop.conns.begin(); it != loop.conns.end();) {
    Conn& c = *it++;  // answering may move it
    if (!c.parked) continue;
    // A read parked is of a channel 0-15 (its device may have been held up
    // since: it then waits no longer).
    const int channel = c.parked_regs[kRegBx] & 0x0F;
    if (now < c.parked_until_us && loop.card->converts_in_background(channel) &&
        loop.card->conversions(channel) <= c.had[channel])
      continue;
    c.parked = false;
    --loop.parked;
    set_events(loop, c, EPOLLIN | EPOLLRDHUP);
    if (!c.closed) answer_and_send(loop, c, c.parked_regs);
  }
}

// Milliseconds until the first parked read's wait is over; -1 for none.
int parked_timeout_ms(const Loop& loop) {
  if (loop.parked == 0) return -1;
  int64_t first = INT64_MAX;
  for (const Conn& c : loop.conns)
    if (c.parked) first = std::min(first, c.parked_until_us);
  const int64_t left = first - mono_us();
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

// One register call: one recv, one send. A frame of any other size than 16
// bytes (an empty one included) is answered with the whole words received,
// the rest zero and the carry flag set, so that its caller never waits for
// an answer that does not come.
void handle_call(Loop& loop, Conn& c, uint32_t events) {
  if (c.parked) {
    if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) close_conn(loop, c);
    return;
  }
  uint8_t buf[ipc::kFrameBytes + 1];
  const ssize_t n = recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) close_conn(loop, c);
    return;
  }
  // Nothing to read and the peer gone: the end of the connection.
  if (n == 0 && (events & (EPOLLHUP | EPOLLRDHUP))) {
    close_conn(loop, c);
    return;
  }
  uint16_t regs[REGISTER_WORDS];
  if (n == ipc::kFrameBytes) {
    ipc::decode_frame(buf, regs);
    const int channel = background_read(*loop.card, regs);
    if (channel >= 0 && loop.card->conversions(channel) <= c.had[channel])
      return park(loop, c, regs, channel);
    answer_and_send(loop, c, regs);
    return;
  } else {
    uint8_t words[ipc::kFrameBytes] = {};
    std::memcpy(words, buf,
                static_cast<size_t>(std::min<ssize_t>(n, ipc::kFrameBytes)) & ~size_t{1});
    ipc::decode_frame(words, regs);
    regs[kRegCflag] = kCarryFlag;
    ++loop.counters.bad_frames;
  }
  ipc::encode_frame(regs, buf);
  // A client that lets its answers pile up loses its connection rather
  // than an answer, so that its calls and answers never go out of step.
  if (send(c.fd.get(), buf, ipc::kFrameBytes, MSG_NOSIGNAL | MSG_DONTWAIT) != ipc::kFrameBytes) {
    close_conn(loop, c);
    return;
  }
  touch(loop, c);
}

// Whether the other end of a connection has closed it.
bool peer_gone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Sends a waiting program its news. One that finds the connection's buffer
// full is left out: the one still unread there wakes the program just as
// well.
void tell(Loop& loop, Conn& c, std::string_view news) {
  if (send(c.fd.get(), news.data(), news.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
      errno != EAGAIN)
    close_conn(loop, c);
}

// Whether channel 0 or the trigger input may read otherwise for a reader
// than when it was last told; if so, notes what it is told now.
bool reading_news(Loop& loop, Conn& c, bool edge, bool trigger_changed, int64_t now) {
  Card& card = *loop.card;
  const bool background = card.converts_in_background(0);
  const uint64_t conversion = background ? card.conversions(0) : 0;
  if (!edge && !trigger_changed && now < c.next_tell_us && conversion == c.told_conversion)
    return false;
  c.told_conversion = conversion;
  c.next_tell_us = card.next_change_us(0, now);
  // The next conversion as soon as the chip allows, and news of it.
  if (background) card.want_conversion(0);
  return true;
}

// Tells every waiting program whose edge count is behind the card's one of
// the "edge", and every reader of a reading that may be new (or of a
// trigger input that may have changed either way: trigger_changed).
void wake_waiters(Loop& loop, bool trigger_changed = false) {
  uint64_t edges = 0;
  bool counted = false;
  const int64_t now = loop.clock.local_us();
  for (auto it = loop.conns.begin(); it != loop.conns.end();) {
    Conn& c = *it++;  // close_conn moves it out of the list
    if (!c.waker) continue;
    if (!counted) {
      edges = loop.card->trigger_edges(now);
      counted = true;
    }
    const bool edge = edges != c.wake_seen;
    c.wake_seen = edges;
    if (c.reader) {
      if (reading_news(loop, c, edge, trigger_changed, now)) tell(loop, c, contract::kReadingNews);
    } else if (edge) {
      tell(loop, c, contract::kEdgeNews);
    }
  }
}

// Milliseconds until the first reader's next possible change; -1 for none.
int reader_timeout_ms(Loop& loop) {
  if (loop.readers == 0) return -1;
  int64_t first = INT64_MAX;
  for (const Conn& c : loop.conns)
    if (c.reader) first = std::min(first, c.next_tell_us);
  if (first == INT64_MAX) return -1;
  const int64_t left = first - loop.clock.local_us();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + 999) / 1000, 1000));
}

// Makes a control connection a waiting program's wake-up.
void start_waking(Loop& loop, Conn& c, bool reader) {
  c.waker = true;
  c.wake_seen = loop.card->trigger_edges(loop.clock.local_us());
  if (reader) {
    c.reader = true;
    ++loop.readers;
    reading_news(loop, c, true, true, loop.clock.local_us());
  }
  const std::string_view answer = contract::kWakingAnswer;
  if (send(c.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(answer.size()))
    close_conn(loop, c);
}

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

void update_metrics(Loop& loop) {
  if (!loop.metrics) return;
  LoopFigures figures;
  for (const Conn& c : loop.conns) figures.clients += c.kind == Kind::kCall;
  loop.metrics->update(*loop.card, loop.counters, figures, loop.clock.local_us());
}

// Watches the trigger source's event descriptor, which changes when the
// source is opened again. The one watched before is closed by then, and its
// watch went with it: it is never removed by its number, which may be a
// connection's now, or the new descriptor's.
void watch_trigger(Loop& loop) {
  TriggerSource* source = loop.card->trigger_source();
  if (!source || source->event_fd_changes() == loop.trigger_fd_changes) return;
  const int fd = source->event_fd();
  if (fd < 0) {
    loop.trigger_fd_changes = source->event_fd_changes();
    return;
  }
  epoll_event ev{};
  ev.events = source->event_priority() ? EPOLLPRI : EPOLLIN;
  ev.data.ptr = &loop.trigger;
  // Out of memory or watches, the watch is tried again at the next tick.
  if (epoll_ctl(loop.ep.get(), EPOLL_CTL_ADD, fd, &ev) == 0 || errno == EEXIST)
    loop.trigger_fd_changes = source->event_fd_changes();
}

void on_trigger_event(Loop& loop, uint32_t events) {
  if (TriggerSource* source = loop.card->trigger_source()) {
    source->take_events(loop.clock.local_us());
    // A sysfs value tells of each change with an error flag; anything else
    // that hangs up or fails is gone.
    if ((events & (EPOLLHUP | EPOLLERR)) && !source->event_priority())
      source->event_fd_failed(loop.clock.local_us());
  }
  watch_trigger(loop);
  wake_waiters(loop, true);
}

void on_tick(Loop& loop) {
  uint64_t expirations;
  while (read(loop.timer_fd.get(), &expirations, sizeof expirations) == sizeof expirations) {
  }
  keep_files(loop);
  if (TriggerSource* checked = loop.card->trigger_source()) checked->check(loop.clock.local_us());
  watch_trigger(loop);
  // The card's own cycle turns on by the clock, with no event to tell; a
  // source without events may have changed.
  const TriggerSource* source = loop.card->trigger_source();
  wake_waiters(loop, source && source->event_fd() < 0);
  // The limit may have been changed from outside (prlimit).
  loop.max_conns = connection_limit();
  update_metrics(loop);
}

// The serving loop's descriptors; false with the reason when one cannot be
// had.
bool set_up(Loop& loop, std::string* why) {
  constexpr int kEnd[] = {SIGTERM, SIGINT};
  if (!loop.signals.open(kEnd, why)) return false;
  const auto failed = [why](const char* what) {
    *why = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  loop.timer_fd.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!loop.timer_fd) return failed("timerfd_create");
  loop.ep.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!loop.ep) return failed("epoll_create1");
  loop.spare_fd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!loop.spare_fd) return failed("cannot open /dev/null");
  const itimerspec every_second = {{1, 0}, {1, 0}};
  if (timerfd_settime(loop.timer_fd.get(), 0, &every_second, nullptr) != 0)
    return failed("timerfd_settime");
  if (!watch(loop.ep.get(), &loop.driver_listen, loop.s->driver_fd.get()) ||
      !watch(loop.ep.get(), &loop.control_listen, loop.s->control_fd.get()) ||
      !watch(loop.ep.get(), &loop.signal, loop.signals.fd()) ||
      !watch(loop.ep.get(), &loop.timer, loop.timer_fd.get()) ||
      (loop.card->news_fd() >= 0 && !watch(loop.ep.get(), &loop.news, loop.card->news_fd())))
    return failed("epoll_ctl");
  return true;
}

void dispatch(Loop& loop, const epoll_event& ev) {
  Source* source = static_cast<Source*>(ev.data.ptr);
  switch (source->kind) {
    case Kind::kCall:
    case Kind::kControl: {
      Conn& c = *static_cast<Conn*>(source);
      if (c.closed) return;
      if (c.kind == Kind::kCall)
        handle_call(loop, c, ev.events);
      else
        handle_control(loop, c);
      return;
    }
    case Kind::kDriverListen:
      return accept_all(loop, loop.s->driver_fd.get(), Kind::kCall);
    case Kind::kControlListen:
      return accept_all(loop, loop.s->control_fd.get(), Kind::kControl);
    case Kind::kSignal: {
      while (loop.signals.take() != 0) loop.running = false;
      return;
    }
    case Kind::kTimer:
      return on_tick(loop);
    case Kind::kTrigger:
      return on_trigger_event(loop, ev.events);
    case Kind::kNews:
      return loop.card->take_news();  // the parked reads are answered after the batch
  }
}

}  // namespace

bool serve(Sockets* s, Card& card, Metrics* metrics) {
  Loop loop;
  loop.s = s;
  loop.card = &card;
  loop.metrics = metrics;
  update_metrics(loop);
  loop.max_conns = connection_limit();
  if (std::string why; !set_up(loop, &why)) {
    std::fprintf(stderr, "tivand: cannot set up the serving loop: %s\n", why.c_str());
    loop.running = false;
    loop.failed = true;
  } else {
    watch_trigger(loop);
    card.start_acquisition();
  }
  epoll_event events[64];
  while (loop.running) {
    const int parked_ms = parked_timeout_ms(loop), reader_ms = reader_timeout_ms(loop);
    const int timeout_ms = parked_ms < 0   ? reader_ms
                           : reader_ms < 0 ? parked_ms
                                           : std::min(parked_ms, reader_ms);
    const int n = epoll_wait(loop.ep.get(), events, 64, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "tivand: epoll_wait: %s\n", std::strerror(errno));
      loop.failed = true;
      break;
    }
    // The trigger input's news first, so that a query in the same batch
    // finds its edges counted.
    for (int i = 0; i < n; ++i)
      if (events[i].data.ptr == &loop.trigger) dispatch(loop, events[i]);
    for (int i = 0; i < n; ++i)
      if (events[i].data.ptr != &loop.trigger) dispatch(loop, events[i]);
    answer_parked(loop);
    // New conversions, a reader's next step.
    if (loop.readers > 0) wake_waiters(loop);
    loop.dead.clear();
  }
  // The metrics' port is free before an unload is answered (by the end of
  // its connection).
  if (loop.metrics) loop.metrics->stop();
  close_sockets(s);
  loop.conns.clear();
  return !loop.failed;
}

}  // namespace tivand
