// The driver's Unix-domain socket: where it lives, who may use it, and one
// register call as a 16-byte frame (the eight register words, little-endian).
//
// Beside the driver socket lies the control socket, through which `tivand`
// asks the loaded driver for its status, sets its trigger input or unloads
// it; a control request is one line of text (contract/control.h) and so is
// its answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "contract/unique_fd.h"

namespace ipc {

constexpr int kFrameBytes = 16;

// How long a caller waits for the loaded driver to take a connection or to
// answer one register call or control request before it counts the driver
// as not answering.
constexpr int kCallTimeoutMs = 2000;

// $XDG_RUNTIME_DIR/tivan, or /tmp/tivan-<uid> where that variable is unset
// or empty.
std::string socket_dir();
std::string socket_path();   // socket_dir() + "/driver.sock"
std::string control_path();  // socket_dir() + "/ctl.sock"

// The reason connect_to gives when no driver is loaded starts with this.
inline constexpr const char kNoDriverLoaded[] = "no driver loaded";

// Checks that the folder is the user's own and closed to others (0700);
// on failure fills `why` with a one-line reason.
bool check_socket_dir(const std::string& dir, std::string* why);

// Whether the process at the other end of a connected socket runs as this
// user or as root; on refusal fills `why`.
bool peer_allowed(int fd, std::string* why);

enum class Endpoint { kDriver, kControl };

// Connects to the loaded driver's socket or to its control socket, checking
// the folder, that the socket is a socket and not a link to one elsewhere,
// and that the peer runs as this user or as root. A driver that does not
// take the connection within timeout_ms (-1: without limit) counts as not
// answering. Returns no descriptor on failure and fills `why`.
contract::UniqueFd connect_to(Endpoint endpoint, int timeout_ms, std::string* why);

// connect_to(kDriver) as a plain descriptor, or -1; by default within the
// time a call may take.
int connect_driver(std::string* why, int timeout_ms = kCallTimeoutMs);

// How one exchange with the driver ended.
enum class CallStatus {
  kAnswered,     // the answer is in
  kGone,         // the driver hung up, or the connection failed
  kTimedOut,     // no answer within the timeout
  kInterrupted,  // one of the wake descriptors became readable first
};

// Work a caller does while it waits for an answer (the screen refresh).
class WaitWork {
 public:
  virtual ~WaitWork() = default;
  // Milliseconds until run() is due: 0 now, -1 nothing to do.
  virtual int due_in_ms() = 0;
  virtual void run() = 0;
};

// What a wait watches besides the answer and its deadline: descriptors that
// end it early once it has lasted `wake_after_ms` (a key, a signal's wake
// pipe; at most kMaxWake of them, more is kGone, nothing sent), and work done
// whenever it falls due.
constexpr size_t kMaxWake = 4;
struct Watch {
  std::span<const int> wake = {};
  int wake_after_ms = 0;
  WaitWork* work = nullptr;
};

// The one exchange primitive: sends `request` (one message) and waits for one
// message of answer, at most `answer_cap` bytes, into `answer` (its length in
// *answer_len). Waits at most timeout_ms (-1: without limit); `watch` may end
// the wait early (kInterrupted). Interrupted system calls are retried. After
// anything but kAnswered the connection is out of step (a late answer may
// still come) and must be closed.
CallStatus exchange(int fd, const void* request, size_t request_len, void* answer,
                    size_t answer_cap, size_t* answer_len, int timeout_ms, const Watch& watch = {});

// One register call through exchange(): regs change only on kAnswered, and
// only for an answer of exactly one frame (anything else is kGone).
CallStatus call(int fd, uint16_t regs[8], int timeout_ms, const Watch& watch = {});
inline CallStatus call(int fd, uint16_t regs[8], int timeout_ms, std::span<const int> wake) {
  return call(fd, regs, timeout_ms, Watch{wake});
}

// The frame layout, shared by both sides.
void encode_frame(const uint16_t regs[8], uint8_t frame[kFrameBytes]);
void decode_frame(const uint8_t frame[kFrameBytes], uint16_t regs[8]);

// One control request over a connected control socket through exchange():
// sends `request` and reads the one-message answer into `answer`.
CallStatus control(int fd, const std::string& request, std::string* answer, int timeout_ms);

// The longest control request and answer.
constexpr size_t kControlBytes = 8192;

}  // namespace ipc
