// The serving loop's register calls: one answer per frame, and reads of a
// conversion the client has had parked until the next one.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "contract/driver_socket.h"
#include "contract/protocol.h"
#include "tivand/serving_loop.h"

namespace tivand::serving {

namespace {

// How long a read waits for a conversion its client has not had.
constexpr int64_t kFreshWaitUs = 150000;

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

}  // namespace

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

}  // namespace tivand::serving
