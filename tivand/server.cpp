#include "tivand/server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tivand/metrics.h"
#include "tivand/serving_loop.h"

namespace tivand {

namespace {

using namespace serving;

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
