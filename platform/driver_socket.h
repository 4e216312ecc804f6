// The driver's Unix-domain socket: where it lives, who may use it, and one
// register call as a 16-byte frame (the eight register words, little-endian).
#pragma once
#include <cstdint>
#include <string>

namespace ipc {

constexpr int kFrameBytes = 16;

// $XDG_RUNTIME_DIR/tivan, or /tmp/tivan-<uid> where that variable is unset.
std::string socket_dir();
std::string socket_path();  // socket_dir() + "/driver.sock"

// Checks that the folder is the user's own and closed to others (0700);
// on failure fills `why` with a one-line reason.
bool check_socket_dir(const std::string& dir, std::string* why);

// Connects to the loaded driver, checking the folder and that the peer runs
// as this user or as root. Returns the descriptor, or -1.
int connect_driver(std::string* why = nullptr);

// One call over a connected descriptor: sends the frame and reads the answer
// into regs. Returns false (regs unchanged) when the driver is gone.
bool call(int fd, uint16_t regs[8]);

}  // namespace ipc
