// Runs a program in a detached tmux session of exactly 80x25 for end-to-end
// tests: type keys into it, read its screen back, wait for texts and get its
// exit status. Every session has its own tmux server on a private socket,
// which the destructor always kills.
//
//   e2e::TmuxSession s(BIN_DIR "/tivandemo", {{"XDG_RUNTIME_DIR", dir}});
//   ASSERT_TRUE(s.wait_for("Press Any Key to Quit")) << s.dump();
//   EXPECT_EQ(s.text_at(8, 10, 5), "TIVAN");
//   s.send_text("x");               // literal characters
//   s.send_keys({"F10", "Enter"});  // tmux key names: Escape, Up, BSpace, M-a ...
//   ASSERT_TRUE(s.wait_exit());
//   EXPECT_EQ(s.exit_status(), 0);
//
// API (rows and columns are 1-based, as the screens are described):
//   TmuxSession(command, env = {}, term = "tmux-256color")
//       starts `command`, a shell command line run by /bin/sh in a subshell
//       (so `exit` in it ends only the command), with TERM set
//       to `term` and the given extra environment (XDG_RUNTIME_DIR, so the
//       program finds the test's driver). The binary is TMUX_BIN when that is
//       defined, else "tmux" from PATH. started() tells whether tmux came up.
//   send_keys({names})   tmux key names, each one key (send-keys).
//   send_text(text)      the characters of text, literally (send-keys -l).
//   capture(colours)     the visible pane as 25 lines, each padded with
//                        blanks to 80 characters; with colours = true the
//                        lines carry tmux's SGR escapes (capture-pane -e) and
//                        are not padded.
//   row(r), text_at(r, c, len)   one row, or len bytes from byte c of row r
//                                (count a line character as its UTF-8 bytes).
//   cells(r, c, len)             len cells from cell c of row r (a line
//                                character is one cell of several bytes).
//   wait_for(text, ms)           polls every 50 ms until text is anywhere on
//                                the screen; false on timeout.
//   wait_for_at(r, c, text, ms)  the same for text at (r, c).
//   wait_cells(r, c, text, ms)   the same, counted in cells.
//   wait_number(r, c, len, min, ms)  until the len cells at (r, c) end in a
//                                number of at least min (a counter that may
//                                pass a value between two looks).
//   wait_exit(ms)        waits until the command has ended; false on timeout.
//   exit_status()        the command's exit status (128 + n after signal n),
//                        or -1 while it runs.
//   pid()                the pid of the pane's process (the wrapper shell; a
//                        test that signals the program runs it as
//                        sh -c 'echo $$ > FILE; exec PROGRAM' and reads FILE).
//   alternate_screen()   whether the pane shows its alternate screen.
//   cursor_visible()     whether the pane's cursor is shown.
//   resize(cols, rows)   resizes the window (the program gets SIGWINCH).
//   dump()               the screen as text with row numbers, for messages.
//   tmux(args, &out)     runs any other tmux command on this server.
// After the command ends the pane stays open, showing what the program left
// on the normal screen, until the session is destroyed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace e2e {

class TmuxSession {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  explicit TmuxSession(const std::string& command,
                       const std::vector<std::pair<std::string, std::string>>& env = {},
                       const std::string& term = "tmux-256color") {
    static std::atomic<int> counter{0};
    socket_ = "tivan-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    char dir[] = "/tmp/tivan-e2e-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    // The wrapper records the status, then keeps the pane (and with it the
    // normal screen the program left) open until the server is killed, or
    // for 15 minutes should a test die without killing it. Its trap lets it
    // outlive a Ctrl-C meant for the command, which starts with SIGINT at its
    // default.
    const std::string status = dir_ + "/status";
    const std::string script = "trap : INT\n(\n" + command + "\n)\necho $? > '" + status +
                               ".tmp' && mv '" + status + ".tmp' '" + status +
                               "'\nexec sleep 900\n";
    std::vector<std::string> args = {"set-option", "-g", "default-terminal",
                                     term,         ";",  "new-session",
                                     "-d",         "-s", "e2e",
                                     "-x",         "80", "-y",
                                     "25",         "-e", "TERM=" + term};
    // No leak check at the programs' exit: nobody reads a report in the pane,
    // and the sanitizer's leak checker has been seen to spin for ever in a
    // program whose terminal went away as it ended (the server killed here).
    // The in-process tests check for leaks.
    args.push_back("-e");
    args.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (const auto& [name, value] : env) {
      args.push_back("-e");
      args.push_back(name + "=" + value);
    }
    args.push_back("/bin/sh");
    args.push_back("-c");
    args.push_back(script);
    started_ = tmux(args);
    if (started_) {
      tmux({"display-message", "-p", "#{socket_path}"}, &socket_path_);
      while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
    }
  }

  ~TmuxSession() {
    if (started_) tmux({"kill-server"});
    if (!socket_path_.empty()) unlink(socket_path_.c_str());  // tmux leaves it behind
    if (!dir_.empty()) {
      std::remove((dir_ + "/status").c_str());
      std::remove((dir_ + "/status.tmp").c_str());
      rmdir(dir_.c_str());
    }
  }

  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }

  void send_keys(std::initializer_list<std::string> keys) {
    std::vector<std::string> args = {"send-keys", "-t", "e2e"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }

  void send_text(const std::string& text) { tmux({"send-keys", "-t", "e2e", "-l", "--", text}); }

  std::vector<std::string> capture(bool colours = false) {
    std::string out;
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "e2e"};
    if (colours) args.push_back("-e");
    tmux(args, &out);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line) && lines.size() < kRows;) lines.push_back(line);
    lines.resize(kRows);
    if (!colours)
      for (auto& line : lines)
        if (line.size() < kCols) line.resize(kCols, ' ');
    return lines;
  }

  std::string row(int r) {
    if (r < 1 || r > kRows) return {};
    return capture()[r - 1];
  }

  // Characters are counted in bytes; pass the UTF-8 text as tmux shows it.
  std::string text_at(int r, int c, int len) {
    const std::string line = row(r);
    if (c < 1 || static_cast<size_t>(c - 1) >= line.size()) return {};
    return line.substr(c - 1, len);
  }

  // Counted in cells: a line character shown as several UTF-8 bytes is one.
  std::string cells(int r, int c, int len) {
    const std::string line = row(r);
    std::string out;
    int col = 1;
    for (size_t i = 0; i < line.size() && col < c + len; ++col) {
      const unsigned char b = static_cast<unsigned char>(line[i]);
      const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (col >= c) out += line.substr(i, n);
      i += n;
    }
    return out;
  }

  bool wait_cells(int r, int c, const std::string& text, int timeout_ms = 5000) {
    return poll_until(timeout_ms,
                      [&] { return cells(r, c, static_cast<int>(text.size())) == text; });
  }

  bool wait_number(int r, int c, int len, long min, int timeout_ms = 5000) {
    return poll_until(timeout_ms, [&] {
      const std::string text = cells(r, c, len);
      const size_t digits = text.find_last_not_of("0123456789");
      const std::string number = digits == std::string::npos ? text : text.substr(digits + 1);
      return !number.empty() && std::stol(number) >= min;
    });
  }

  bool wait_for(const std::string& text, int timeout_ms = 5000) {
    return poll_until(timeout_ms, [&] {
      for (const auto& line : capture())
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }

  bool wait_for_at(int r, int c, const std::string& text, int timeout_ms = 5000) {
    return poll_until(timeout_ms,
                      [&] { return text_at(r, c, static_cast<int>(text.size())) == text; });
  }

  bool wait_exit(int timeout_ms = 5000) {
    return poll_until(timeout_ms, [&] { return exit_status() >= 0; });
  }

  int exit_status() const {
    std::ifstream in(dir_ + "/status");
    int status = -1;
    if (in >> status) return status;
    return -1;
  }

  int pid() {
    std::string out;
    tmux({"display-message", "-p", "-t", "e2e", "#{pane_pid}"}, &out);
    return std::atoi(out.c_str());
  }

  bool alternate_screen() {
    std::string out;
    tmux({"display-message", "-p", "-t", "e2e", "#{alternate_on}"}, &out);
    return out.rfind("1", 0) == 0;
  }

  bool cursor_visible() {
    std::string out;
    tmux({"display-message", "-p", "-t", "e2e", "#{cursor_flag}"}, &out);
    return out.rfind("1", 0) == 0;
  }

  void resize(int cols, int rows) {
    tmux({"resize-window", "-t", "e2e", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  }

  std::string dump() {
    std::string out = "\n";
    const auto lines = capture();
    for (int r = 0; r < kRows; ++r) {
      char num[8];
      std::snprintf(num, sizeof num, "%2d|", r + 1);
      out += num + lines[r] + "|\n";
    }
    return out;
  }

  // Runs tmux on this session's server; returns whether it exited with 0.
  bool tmux(const std::vector<std::string>& args, std::string* out = nullptr) {
#ifdef TMUX_BIN
    const std::string bin = TMUX_BIN;
#else
    const std::string bin = "tmux";
#endif
    std::vector<std::string> all = {bin, "-L", socket_, "-f", "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Without TMUX, so that tests started from inside tmux work the same.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "TMUX=", 5) != 0) envp.push_back(*e);
    envp.push_back(nullptr);

    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addclose(&actions, pipefd[1]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int err = posix_spawnp(&child, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    if (err != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (out != nullptr) *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  template <typename Pred>
  static bool poll_until(int timeout_ms, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string socket_;
  std::string socket_path_;
  std::string dir_;
  bool started_ = false;
};

// The value after "= " on a screen row of the timer's results, up to the
// blanks before the frame.
inline std::string value_of(TmuxSession& s, int row) {
  std::string line = s.row(row);
  const size_t eq = line.find("= ");
  if (eq == std::string::npos) return {};
  line = line.substr(eq + 2);
  return line.substr(0, line.find("  "));
}

}  // namespace e2e
