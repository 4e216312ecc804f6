// The serving loop's state and the parts that work on it: its
// connections (serving_conns.cpp), register calls (serving_calls.cpp), the
// waiting programs' wake-ups (serving_wake.cpp), control requests and the
// socket files (serving_control.cpp); server.cpp runs the loop.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "contract/local_time.h"
#include "contract/signal_fd.h"
#include "contract/unique_fd.h"
#include "tivand/card.h"
#include "tivand/sockets.h"

namespace tivand {

class Metrics;

namespace serving {

using contract::UniqueFd;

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

// Connections (serving_conns.cpp).
// How many connections the descriptor limit leaves room for.
size_t connection_limit();
// Adds a descriptor to the epoll set, readable or hung up.
bool watch(int ep, Source* source, int fd);
// Reports a problem once, not every second; "" when it is over.
void report(Loop& loop, const std::string& problem);
void close_conn(Loop& loop, Conn& c);
// Moves a connection to the end of the idle order.
void touch(Loop& loop, Conn& c);
void accept_all(Loop& loop, int listen_fd, Kind kind);
void set_events(Loop& loop, Conn& c, uint32_t events);
int64_t mono_us();

// Register calls (serving_calls.cpp).
void handle_call(Loop& loop, Conn& c, uint32_t events);
// Answers the parked reads whose conversion has come or whose wait is over.
void answer_parked(Loop& loop);
// Milliseconds until the first parked read's wait is over; -1 for none.
int parked_timeout_ms(const Loop& loop);

// Wake-ups (serving_wake.cpp).
// Tells every waiting program whose edge count is behind the card's one of
// the "edge", and every reader of a reading that may be new (or of a
// trigger input that may have changed either way: trigger_changed).
void wake_waiters(Loop& loop, bool trigger_changed = false);
// Milliseconds until the first reader's next possible change; -1 for none.
int reader_timeout_ms(Loop& loop);
// Makes a control connection a waiting program's wake-up.
void start_waking(Loop& loop, Conn& c, bool reader);

// Control requests and socket files (serving_control.cpp).
void handle_control(Loop& loop, Conn& c);
// The once-a-second check of the folder, the lock and the socket files.
void keep_files(Loop& loop);

}  // namespace serving
}  // namespace tivand
