// The wake-ups of waiting programs: the trigger input's edges, channel 0's
// new readings.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "contract/control.h"
#include "tivand/serving_loop.h"

namespace tivand::serving {

namespace {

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

}  // namespace

void wake_waiters(Loop& loop, bool trigger_changed) {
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

int reader_timeout_ms(Loop& loop) {
  if (loop.readers == 0) return -1;
  int64_t first = INT64_MAX;
  for (const Conn& c : loop.conns)
    if (c.reader) first = std::min(first, c.next_tell_us);
  if (first == INT64_MAX) return -1;
  const int64_t left = first - loop.clock.local_us();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + 999) / 1000, 1000));
}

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

}  // namespace tivand::serving
