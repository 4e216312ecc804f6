// The real machine: video memory shown on the terminal through ncursesw, the
// keyboard read from the terminal and decoded into PC codes, the system
// clock, the driver socket, and an orderly end on every way out.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/cp437.h"
#include "platform/driver_socket.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/presenter.h"
#include "platform/run.h"
#include "platform/video.h"

namespace platform {

namespace {

// ---- signals ----
// The handlers only record the signal and wake the main thread through the
// self-pipe; the polling points and the blocking waits act on it.
volatile sig_atomic_t ending_signal = 0;  // SIGTERM, SIGHUP or SIGINT
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t suspend_asked = 0;
int wake_pipe[2] = {-1, -1};

void on_signal(int sig) {
  const int saved = errno;
  if (sig == SIGWINCH) {
    resized = 1;
  } else if (sig == SIGTSTP) {
    suspend_asked = 1;
  } else if (ending_signal == 0) {
    ending_signal = sig;
  }
  if (wake_pipe[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &c, 1);
  }
  errno = saved;
}

// xterm's metaSendsEscape: saved and set, so that Alt+key arrives as Esc and
// the key; restored on leaving.
constexpr char kXtermMetaSet[] = "\033[?1036s\033[?1036h";
constexpr char kXtermMetaRestore[] = "\033[?1036r";

// A crash cannot end in order; its handler puts the terminal back with
// async-signal-safe calls only and lets the signal take its course.
char crash_restore[512];
size_t crash_restore_len = 0;
termios shell_modes;
volatile sig_atomic_t terminal_taken = 0;

void on_fatal(int sig) {
  if (terminal_taken) {
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, crash_restore, crash_restore_len);
    tcsetattr(STDIN_FILENO, TCSANOW, &shell_modes);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void catch_signal(int sig, void (*handler)(int), bool keep_ignored) {
  struct sigaction old {};
  if (keep_ignored && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = handler == on_fatal ? SA_RESETHAND | SA_NODEFER : 0;
  sigaction(sig, &sa, nullptr);
}

void append_restore(const char* s) {
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  const size_t n = std::strlen(s);
  if (crash_restore_len + n > sizeof crash_restore) return;
  std::memcpy(crash_restore + crash_restore_len, s, n);
  crash_restore_len += n;
}

// Sends a terminal control sequence of our own at once. putp() writes it to
// the stdio stream, not to ncurses' buffer, so without the flush it would
// wait there until the process ends.
void send_sequence(const char* s) {
  putp(s);
  std::fflush(stdout);
}

const char* capability(const char* name) {
  const char* s = tigetstr(name);
  return s == nullptr || s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

int64_t mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

[[noreturn]] void unusable(const char* why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why);
  std::exit(1);
}

constexpr int64_t kRefreshUs = 20000;         // at most one refresh per 20 ms while polling
constexpr int64_t kLongestSleepUs = 1000000;  // wake to re-read the clock, which may jump
constexpr int64_t kFinalSleepUs = 10000;      // the last stretch of a long wait

class TerminalMachine : public Machine {
 public:
  void start();
  void show_first_screen();
  void finish();

  bool key_ready() override {
    handle_signals();
    take_input(0);
    refresh_if_due();
    return key_count_ > 0;
  }

  int read_key() override {
    for (;;) {
      handle_signals();
      take_input(0);
      if (key_count_ > 0) return pop_key();
      if (dirty_) draw();
      take_input(esc_wait_us());
    }
  }

  bool wait_key(int64_t deadline_us) override {
    // The span is read off the local clock once and then timed on the
    // monotonic clock, so a clock set back while waiting cannot stretch the
    // sleep to the old time.
    const int64_t end = mono_us() + (deadline_us - clock_us());
    for (;;) {
      handle_signals();
      take_input(0);
      if (key_count_ > 0) return true;
      const int64_t now = mono_us();
      if (now >= end) return false;
      if (dirty_) draw();
      int64_t wait = end - now;
      if (wait > kLongestSleepUs) wait = kLongestSleepUs;
      // The kernel lets a poll timeout run late by 0.1 % of its length (1 ms
      // on a 1 s sleep); a long sleep stops short and a short one finishes
      // the wait, so the deadline is met within tens of microseconds.
      if (wait > 2 * kFinalSleepUs) wait -= kFinalSleepUs;
      const int64_t esc = esc_wait_us();
      if (esc >= 0 && esc < wait) wait = esc;
      take_input(wait);
    }
  }

  int64_t local_us() override {
    const int64_t us = clock_us();
    handle_signals();
    refresh_if_due();
    return us;
  }

  bool driver_call(uint16_t regs[8]) override {
    // A connection that fails may be to a driver that was unloaded and
    // loaded again: one fresh connection is tried before giving up. The
    // registers change only when a driver answers. An ending signal stops
    // the wait for a driver that does not answer, and the program ends here
    // rather than make its next call to that driver.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (ending_signal != 0) exit(128 + ending_signal);
      if (driver_fd_ < 0) driver_fd_ = ipc::connect_driver(nullptr, &ending_signal);
      if (driver_fd_ < 0) break;
      uint16_t words[8];
      std::memcpy(words, regs, sizeof words);
      if (ipc::call(driver_fd_, words, &ending_signal)) {
        std::memcpy(regs, words, sizeof words);
        return true;
      }
      close(driver_fd_);
      driver_fd_ = -1;
    }
    if (ending_signal != 0) exit(128 + ending_signal);
    return false;
  }

  void beep() override {
    if (active_) ::beep();
  }

  void present() override { dirty_ = true; }

  void leave_message(const char* text) override {
    std::snprintf(message_, sizeof message_, "%s", text);
  }

  [[noreturn]] void exit(int status) override {
    finish();
    std::exit(status);
  }

 private:
  // ---- clock ----
  int64_t clock_us() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != offset_second_) {  // the zone offset, looked up once a second
      tm local;
      localtime_r(&ts.tv_sec, &local);
      zone_offset_ = local.tm_gmtoff;
      offset_second_ = ts.tv_sec;
    }
    return (static_cast<int64_t>(ts.tv_sec) + zone_offset_) * 1000000 + ts.tv_nsec / 1000;
  }

  // ---- signals ----
  void handle_signals() {
    if (ending_signal != 0) exit(128 + ending_signal);
    if (resized) {
      resized = 0;
      resize();
    }
    if (suspend_asked) {
      suspend_asked = 0;
      suspend();
    }
  }

  void drain_wake_pipe() {
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
  }

  // ---- keyboard ----
  // Waits up to timeout_us (-1: without end, 0: not at all) for input or a
  // signal, then reads what the terminal sent and decodes it.
  void take_input(int64_t timeout_us) {
    if (in_len_ >= static_cast<int>(sizeof in_)) timeout_us = 0;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    timespec ts;
    timespec* tp = nullptr;
    if (timeout_us >= 0) {
      ts.tv_sec = timeout_us / 1000000;
      ts.tv_nsec = (timeout_us % 1000000) * 1000;
      tp = &ts;
    }
    const int n = ppoll(fds, 2, tp, nullptr);
    if (n > 0 && (fds[1].revents & POLLIN)) drain_wake_pipe();
    if (n > 0 && fds[0].revents != 0 && in_len_ < static_cast<int>(sizeof in_)) {
      const ssize_t got = read(STDIN_FILENO, in_ + in_len_, sizeof in_ - in_len_);
      if (got > 0) {
        in_len_ += static_cast<int>(got);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        exit(128 + SIGHUP);  // the terminal has gone
      }
    }
    decode_input();
  }

  void decode_input() {
    while (in_len_ > 0 && key_count_ <= kKeyQueue - 2) {
      const int64_t now = mono_us();
      const bool final = pending_since_ != 0 && now - pending_since_ >= esc_delay_us_;
      const keyboard::Decoded d = keyboard::decode(in_, in_len_, final, &key_table_);
      if (d.consumed == 0) {
        if (pending_since_ == 0) pending_since_ = now;
        return;
      }
      if (keyboard::is_ext(d.key)) {
        push_key(0);
        push_key(keyboard::scan_of(d.key));
      } else {
        push_key(d.key);
      }
      in_len_ -= d.consumed;
      std::memmove(in_, in_ + d.consumed, in_len_);
      pending_since_ = 0;
    }
  }

  // Time left until an incomplete sequence is taken as it stands; -1: none.
  int64_t esc_wait_us() const {
    if (pending_since_ == 0) return -1;
    const int64_t left = esc_delay_us_ - (mono_us() - pending_since_);
    return left > 0 ? left : 0;
  }

  void push_key(int code) {
    keys_[(key_first_ + key_count_) % kKeyQueue] = code;
    ++key_count_;
  }

  int pop_key() {
    const int code = keys_[key_first_];
    key_first_ = (key_first_ + 1) % kKeyQueue;
    --key_count_;
    return code;
  }

  void load_key_table();

  // ---- display ----
  void refresh_if_due() {
    if (dirty_ && mono_us() - last_draw_us_ >= kRefreshUs) draw();
  }
  void draw();
  void draw_cursor();
  short pair_for(int fg, int bg);
  void resize();
  void suspend();
  void enter_modes();
  void leave_modes();

  bool active_ = false;
  bool too_small_ = false;
  bool dirty_ = true;
  bool shown_valid_ = false;
  int64_t last_draw_us_ = 0;
  uint8_t shown_[kScreenBytes] = {};
  int shown_cursor_ = -1;  // curs_set value last sent
  int colours_ = 0;
  short pairs_[16][8] = {};
  int next_pair_ = 1;
  const char* cursor_shape_ = nullptr;  // Ss: xterm's cursor style sequence
  const char* cursor_reset_ = nullptr;  // Se
  char cursor_default_[32] = {};
  bool xterm_ = false;

  static constexpr int kKeyQueue = 64;
  uint8_t in_[256] = {};
  int in_len_ = 0;
  int64_t pending_since_ = 0;
  int64_t esc_delay_us_ = 25000;
  keyboard::KeyTable key_table_ = {};
  int keys_[kKeyQueue] = {};
  int key_first_ = 0;
  int key_count_ = 0;

  time_t offset_second_ = -1;
  long zone_offset_ = 0;
  int driver_fd_ = -1;
  char message_[256] = {};
  bool finished_ = false;
};

TerminalMachine terminal;

void restore_at_exit() {
  terminal.finish();
}

void TerminalMachine::start() {
  // The locale first, so that ncursesw writes UTF-8; a terminal program
  // started with a non-UTF-8 locale still gets UTF-8 where the system has it.
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    unusable("standard input and output must be a terminal");
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') unusable("TERM is not set, the terminal type is unknown");

  if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) unusable("cannot create a pipe");
  tcgetattr(STDIN_FILENO, &shell_modes);
  // Ours before ncurses starts, so that it installs none of its own.
  catch_signal(SIGTERM, on_signal, false);
  catch_signal(SIGINT, on_signal, true);
  catch_signal(SIGHUP, on_signal, true);
  catch_signal(SIGTSTP, on_signal, true);
  catch_signal(SIGWINCH, on_signal, false);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
    catch_signal(sig, on_fatal, false);
  // A driver that goes away makes a call fail, it does not end the program.
  signal(SIGPIPE, SIG_IGN);

  esc_delay_us_ = keyboard::esc_delay_ms(std::getenv("ESCDELAY")) * 1000LL;
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(25);

  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    char why[160];
    std::snprintf(why, sizeof why, "unknown terminal type '%.100s'", term);
    unusable(why);
  }
  if (capability("cup") == nullptr) {
    endwin();
    char why[160];
    std::snprintf(why, sizeof why, "terminal type '%.100s' cannot place the cursor", term);
    unusable(why);
  }
  active_ = true;
  std::atexit(restore_at_exit);

  if (has_colors()) {
    start_color();
    colours_ = COLORS;
    // On a direct-colour terminal numbers from 8 up are RGB values, not the
    // bright colours: show those with bold over the eight basic colours.
    if (colours_ > 256 || tigetflag(const_cast<char*>("RGB")) > 0) colours_ = 8;
  }
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  // Ctrl-S would stop the output, and with it the program, until Ctrl-Q.
  termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~(IXON | IXOFF);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }

  cursor_shape_ = capability("Ss");
  cursor_reset_ = capability("Se");
  if (cursor_reset_ == nullptr && cursor_shape_ != nullptr) {
    // Style 0 is the terminal's own cursor.
    std::snprintf(cursor_default_, sizeof cursor_default_, "%s", tiparm(cursor_shape_, 0));
    cursor_reset_ = cursor_default_;
  }
  xterm_ = std::strncmp(term, "xterm", 5) == 0;
  load_key_table();

  for (const char* cap : {"rmcup", "cnorm", "sgr0", "rmkx"}) append_restore(tigetstr(cap));
  append_restore(cursor_reset_);
  if (xterm_) append_restore(kXtermMetaRestore);
  terminal_taken = 1;
  enter_modes();
}

// Sequences the terminal's description knows beyond the built-in ones.
void TerminalMachine::load_key_table() {
  using keyboard::ext;
  struct Cap {
    const char* name;
    int key;
  };
  static constexpr Cap kCaps[] = {
      {"kcuu1", ext(72)}, {"kcud1", ext(80)}, {"kcub1", ext(75)}, {"kcuf1", ext(77)},
      {"khome", ext(71)}, {"kend", ext(79)},  {"kpp", ext(73)},   {"knp", ext(81)},
      {"kich1", ext(82)}, {"kdch1", ext(83)}, {"kfnd", ext(71)},  {"kslt", ext(79)},
      {"ka1", ext(71)},   {"kc1", ext(79)},   {"ka3", ext(73)},   {"kc3", ext(81)},
      {"kb2", ext(76)},   {"kcbt", ext(15)},  {"kent", '\r'},     {"kbs", 8},
      {"kf1", ext(59)},   {"kf2", ext(60)},   {"kf3", ext(61)},   {"kf4", ext(62)},
      {"kf5", ext(63)},   {"kf6", ext(64)},   {"kf7", ext(65)},   {"kf8", ext(66)},
      {"kf9", ext(67)},   {"kf10", ext(68)},  {"kf11", ext(133)}, {"kf12", ext(134)},
  };
  key_table_.count = 0;
  for (const Cap& c : kCaps) keyboard::add_sequence(&key_table_, capability(c.name), c.key);
}

// Terminal modes of ours beyond what ncurses sets: Alt sends Esc and the key
// in xterm (saved first, restored on leaving).
void TerminalMachine::enter_modes() {
  if (xterm_) send_sequence(kXtermMetaSet);
  shown_cursor_ = -1;
  shown_valid_ = false;
  dirty_ = true;
}

void TerminalMachine::leave_modes() {
  if (cursor_reset_ != nullptr) send_sequence(cursor_reset_);
  if (xterm_) send_sequence(kXtermMetaRestore);
  curs_set(1);
  endwin();
}

void TerminalMachine::show_first_screen() {
  resize();  // finds the size, clears and draws
}

void TerminalMachine::finish() {
  if (finished_) return;
  finished_ = true;
  if (active_) {
    terminal_taken = 0;
    leave_modes();
    active_ = false;
  }
  if (driver_fd_ >= 0) close(driver_fd_);
  driver_fd_ = -1;
  if (message_[0] != '\0') {
    std::fputs(message_, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

void TerminalMachine::resize() {
  if (!active_) return;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      (ws.ws_row != LINES || ws.ws_col != COLS))
    resizeterm(ws.ws_row, ws.ws_col);
  too_small_ = LINES < kRows || COLS < kCols;
  erase();
  clearok(stdscr, TRUE);
  shown_valid_ = false;
  dirty_ = true;
  if (too_small_) {
    char notice[96];
    std::snprintf(notice, sizeof notice, "The screen needs 80x25, this terminal has %dx%d", COLS,
                  LINES);
    mvaddnstr(0, 0, notice, COLS);
    curs_set(0);
    shown_cursor_ = 0;
    refresh();
    return;
  }
  draw();
}

void TerminalMachine::suspend() {
  if (!active_) return;
  terminal_taken = 0;
  leave_modes();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops here until continued
  catch_signal(SIGTSTP, on_signal, false);
  refresh();  // back into the program's modes and the alternate screen
  terminal_taken = 1;
  enter_modes();
  resize();
}

short TerminalMachine::pair_for(int fg, int bg) {
  short& p = pairs_[fg][bg];
  if (p != 0) return p;
  if (next_pair_ < COLOR_PAIRS && next_pair_ <= 0x7FFF) {
    p = static_cast<short>(next_pair_++);
    init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
    return p;
  }
  // Out of pairs (a terminal of 8 colours has 63, short of the 64 pairings):
  // the nearest one known, same background first.
  for (int f = 0; f < 16; ++f)
    if (pairs_[f][bg] != 0) return pairs_[f][bg];
  return 1;
}

void TerminalMachine::draw() {
  last_draw_us_ = mono_us();
  dirty_ = false;
  if (!active_ || too_small_) return;
  presenter::Span spans[kRows];
  int n;
  if (shown_valid_) {
    n = presenter::changed_spans(shown_, video.cells, spans);
  } else {
    for (int r = 0; r < kRows; ++r) spans[r] = {r, 0, kCols - 1};
    n = kRows;
  }
  cchar_t cells[kCols];
  for (int i = 0; i < n; ++i) {
    const presenter::Span& s = spans[i];
    for (int c = s.first; c <= s.last; ++c) {
      const uint8_t ch = cell_char(s.row, c);
      const presenter::CellLook look = presenter::look_of(cell_attr(s.row, c), colours_);
      wchar_t text[2] = {ch == 0 ? L' ' : static_cast<wchar_t>(cp437::to_unicode(ch)), 0};
      attr_t attrs = A_NORMAL;
      if (look.bold) attrs |= A_BOLD;
      if (look.reverse) attrs |= A_REVERSE;
      if (look.blink) attrs |= A_BLINK;
      const short pair = look.fg >= 0 ? pair_for(look.fg, look.bg) : 0;
      setcchar(&cells[c - s.first], text, attrs, pair, nullptr);
    }
    // Written without moving the cursor, so the bottom-right cell is no
    // different from the others.
    mvwadd_wchnstr(stdscr, s.row, s.first, cells, s.last - s.first + 1);
  }
  std::memcpy(shown_, video.cells, sizeof shown_);
  shown_valid_ = true;
  draw_cursor();
  refresh();
}

void TerminalMachine::draw_cursor() {
  const int want = !video.cursor_visible ? 0 : video.cursor_large ? 2 : 1;
  if (want != shown_cursor_) {
    if (want == 0) {
      curs_set(0);
    } else {
      if (curs_set(want) == ERR) curs_set(1);
      // Underline normally, a block while large, where the terminal can.
      if (cursor_shape_ != nullptr) send_sequence(tiparm(cursor_shape_, want == 2 ? 1 : 3));
    }
    shown_cursor_ = want;
  }
  move(video.cursor_row, video.cursor_col);
}

}  // namespace

[[noreturn]] void run_program(int (*main_routine)()) {
  terminal.start();
  install_machine(&terminal);
  terminal.show_first_screen();
  terminal.exit(main_routine());
}

}  // namespace platform
