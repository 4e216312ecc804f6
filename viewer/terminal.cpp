#include "viewer/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "contract/ending_signals.h"
#include "contract/signal_fd.h"
#include "viewer/chart.h"
#include "viewer/follow.h"
#include "viewer/moment.h"
#include "viewer/series.h"

namespace tivanview {
namespace {

// Signals that end the chart (or resize it) arrive through a signalfd, so
// that every end goes through the same orderly path back to the terminal:
// each signal whose default action ends the process, SIGQUIT and SIGWINCH.
// One ignored on entry (other than SIGTERM) stays ignored, the shell's
// choice as for the suite's other programs: a blocked signal is queued even
// when ignored, so it is left out of the set.
std::vector<int> chart_signals() {
  std::vector<int> signals;
  for (int sig : contract::kEndingSignals)
    if (sig == SIGTERM || !contract::ignored(sig)) signals.push_back(sig);
  if (!contract::ignored(SIGQUIT)) signals.push_back(SIGQUIT);
  signals.push_back(SIGWINCH);
  return signals;
}

// The ncursesw screen; the destructor gives the terminal back as it was.
class Screen {
 public:
  Screen() {
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) return;
    set_term(screen_);
    // A lone Esc ends the viewer: wait long enough that an arrow key's
    // sequence split over a slow link is not taken for one. ESCDELAY (read
    // by ncurses itself) sets it.
    if (std::getenv("ESCDELAY") == nullptr) set_escdelay(100);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    if (has_colors()) {
      start_color();
      use_default_colors();
      setup_colours();
    }
  }
  ~Screen() {
    if (screen_ == nullptr) return;
    endwin();
    delscreen(screen_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return screen_ != nullptr; }

  void write(const Grid& g) {
    for (int y = 0; y < g.height() && y < LINES; ++y)
      for (int x = 0; x < g.width() && x < COLS; ++x) {
        const Cell& c = g.at(x, y);
        if (c.ch == kWideRight) continue;  // the right half of a wide character
        wchar_t wc[2] = {static_cast<wchar_t>(c.ch), L'\0'};
        attr_t attr = attrs_[c.colour];
        if (c.reverse) attr |= A_REVERSE;
        cchar_t cc;
        setcchar(&cc, wc, attr, pairs_[c.colour], nullptr);
        mvadd_wch(y, x, &cc);
      }
    refresh();
  }

 private:
  void setup_colours() {
    static constexpr short kRich[kChannels] = {196, 46, 226, 33,  201, 51,  208, 141,
                                               118, 39, 213, 220, 34,  160, 250, 137};
    static constexpr short kSixteen[kChannels] = {9, 10, 11, 12, 13, 14, 1, 2,
                                                  3, 4,  5,  6,  15, 7,  8, 9};
    short pair = 1;
    auto make = [&](uint8_t colour, short fg, attr_t attr) {
      if (init_pair(pair, fg, -1) == OK) pairs_[colour] = pair;
      attrs_[colour] = attr;
      ++pair;
    };
    for (int k = 0; k < kChannels; ++k) {
      if (COLORS >= 256)
        make(static_cast<uint8_t>(kChannelColour + k), kRich[k], 0);
      else if (COLORS >= 16)
        make(static_cast<uint8_t>(kChannelColour + k), kSixteen[k], k == 15 ? A_UNDERLINE : 0);
      else
        make(static_cast<uint8_t>(kChannelColour + k), static_cast<short>(1 + k % 7),
             k >= 7 ? A_BOLD : 0);
    }
    make(kAxis, -1, 0);
    make(kDim, COLORS >= 16 ? 8 : -1, COLORS >= 16 ? 0 : A_DIM);
    make(kWarn, COLOR_YELLOW, A_BOLD);
    attrs_[kTitle] = A_REVERSE;
  }

  SCREEN* screen_ = nullptr;
  short pairs_[32] = {};
  attr_t attrs_[32] = {};
};

bool have_terminal(std::string& why) {
  if (!isatty(STDOUT_FILENO)) {
    why = "standard output is not a terminal";
    return false;
  }
  if (!isatty(STDIN_FILENO)) {
    why = "standard input is not a terminal";
    return false;
  }
  const char* term = std::getenv("TERM");
  int err = 0;
  if (term == nullptr || *term == '\0' || setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
    why = std::string("unknown terminal type TERM=") + (term ? term : "");
    return false;
  }
  del_curterm(cur_term);
  return true;
}

// One chart on the terminal: the series, the view and what the keys and the
// file's events do to them.
class ChartSession {
 public:
  ChartSession(const std::string& path, const ChartOptions& o) : options_(o) {
    info_.file = path;
    info_.follow = o.follow;
    view_.channels = o.channels;
  }

  // Opens the file and reads it; false after one line on stderr.
  bool open(int& status) {
    std::string error;
    if (!series_.open(info_.file, &error)) {
      std::fprintf(stderr, "tivanview: %s: %s\n", printable(info_.file).c_str(), error.c_str());
      status = 1;
      return false;
    }
    return true;
  }

  bool watch(int& status) {
    if (!options_.follow) return true;
    watch_ = std::make_unique<follow::FileWatch>(info_.file);
    if (watch_->fd() >= 0) return true;
    std::fprintf(stderr, "tivanview: %s: cannot follow: %s\n", printable(info_.file).c_str(),
                 std::strerror(errno));
    status = 1;
    return false;
  }

  void first_read() {
    series_.update(options_.follow);
    take_volts();
    if (options_.follow) view_end(view_, series_);  // the cursor on the newest row
  }

  int inotify_fd() const { return watch_ ? watch_->fd() : -1; }

  void draw(Screen& screen) {
    view_fit(view_, series_);
    Grid grid(COLS, LINES);
    render_chart(series_, view_, info_, grid);
    screen.write(grid);
  }

  // The followed file changed: true when the chart must be drawn again.
  bool file_events() {
    const uint32_t events = watch_->drain();
    // The file keeps its rows through the open descriptor. A removal shows
    // as IN_ATTRIB (the link count) while the descriptor holds the inode,
    // IN_DELETE_SELF only once it is gone.
    bool dirty = false;
    std::string gone = info_.gone;
    struct stat st {};
    if ((events & IN_DELETE_SELF) ||
        ((events & IN_ATTRIB) && fstat(series_.fd(), &st) == 0 && st.st_nlink == 0))
      gone = "file removed";
    else if ((events & IN_MOVE_SELF) && gone.empty())
      gone = "file moved";
    if (gone != info_.gone) {
      info_.gone = gone;
      dirty = true;
    }
    const int64_t before = series_.rows();
    const Series::Change change = series_.update(true, (events & IN_ATTRIB) != 0);
    if (change != Series::Change::kNone) {
      dirty = true;
      take_volts();
    }
    if (change == Series::Change::kReset) {
      view_ = View{};
      view_.channels = options_.channels;
    } else if (change == Series::Change::kGrew && series_.rows() != before) {
      view_grow(view_, series_, before);
    }
    return dirty;
  }

  // Handles every key waiting; false once the chart is to end.
  bool keys() {
    for (int key; (key = getch()) != ERR;) {
      info_.message.clear();
      const bool go_on = prompting_ ? prompt_key(key) : chart_key(key);
      if (!go_on) return false;
    }
    return true;
  }

 private:
  void take_volts() {
    bool unreadable = false;
    info_.volts = choose_volts(options_.volts ? &*options_.volts : nullptr, options_.raw,
                               series_.range_attribute(), unreadable);
    if (unreadable) info_.message = "user.tivan.range unreadable: readings shown raw";
  }

  static constexpr const char* kPrompt = "go to (HH:MM[:SS], YYYY-MM-DD HH:MM or row): ";

  bool prompt_key(int key) {
    if (key == 27) {
      prompting_ = false;
      info_.prompt.clear();
      return true;
    }
    if (key == KEY_ENTER || key == '\n' || key == '\r') {
      prompting_ = false;
      info_.prompt.clear();
      go_to(typed_);
      return true;
    }
    if (key == KEY_BACKSPACE || key == 127 || key == 8) {
      if (typed_.empty())
        beep();
      else
        typed_.pop_back();
    } else if (key >= ' ' && key < 127 && typed_.size() < 24) {
      typed_ += static_cast<char>(key);
    } else {
      beep();
    }
    info_.prompt = kPrompt + typed_;
    return true;
  }

  void go_to(const std::string& text) {
    const auto m = parse_moment(text);
    std::string error;
    const auto row = m ? moment_row(series_, *m, view_.cursor, error) : std::nullopt;
    if (!row) {
      info_.message = m ? error : "not a time or a row: " + printable(text);
      beep();
      return;
    }
    if (*row >= series_.rows()) {
      info_.message = "after the last row";
      beep();
      return;
    }
    view_goto(view_, series_, *row);
  }

  bool chart_key(int key) {
    const int64_t rows = series_.rows();
    const int64_t step = cursor_step(view_, COLS, LINES);
    switch (key) {
      case 'q':
      case 'Q':
        return false;
      case 27:
        // Esc alone ends the chart; Esc with a key after it is Alt+key.
        if (getch() == ERR) return false;
        beep();
        break;
      case KEY_LEFT:
        view_cursor(view_, series_, -step);
        break;
      case KEY_RIGHT:
        view_cursor(view_, series_, step);
        break;
      case KEY_PPAGE:
        view_scroll(view_, series_, -std::max<int64_t>(1, view_.span / 2));
        break;
      case KEY_NPAGE:
        view_scroll(view_, series_, std::max<int64_t>(1, view_.span / 2));
        break;
      case '+':
      case '=':
      case KEY_UP:
        view_zoom_in(view_, series_);
        break;
      case '-':
      case KEY_DOWN:
        view_zoom_out(view_, series_);
        break;
      case KEY_HOME:
        view_home(view_, series_);
        break;
      case KEY_END:
        view_end(view_, series_);
        break;
      case 'g':
        prompting_ = true;
        typed_.clear();
        info_.prompt = kPrompt;
        break;
      case 'n':
      case 'N':
        if (!view_next_gap(view_, series_, key == 'n')) {
          info_.message = series_.time_axis() ? (key == 'n' ? "no gap after the cursor"
                                                            : "no gap before the cursor")
                                              : "no time axis (the rows have no dates)";
          beep();
        }
        break;
      case '[':
      case ']':
        if (rows == 0) {
          beep();
          break;
        }
        (key == '[' ? view_.mark : view_.mark_other) = view_.cursor;
        break;
      case 'z':
        if (!view_zoom_marks(view_, series_)) {
          info_.message = "mark the span's ends with [ and ] first";
          beep();
        }
        break;
      default:
        if (key >= '0' && key <= '9')
          view_.channels ^= static_cast<uint16_t>(1u << (key - '0'));
        else if (key >= 'a' && key <= 'f')
          view_.channels ^= static_cast<uint16_t>(1u << (key - 'a' + 10));
        else if (key >= 'A' && key <= 'F')
          view_.channels ^= static_cast<uint16_t>(1u << (key - 'A' + 10));
        else if (key != KEY_RESIZE)
          beep();
    }
    return true;
  }

  ChartOptions options_;
  Series series_;
  View view_;
  ChartInfo info_;
  std::unique_ptr<follow::FileWatch> watch_;
  bool prompting_ = false;
  std::string typed_;
};

// Takes the signals waiting: SIGWINCH resizes, any other ends the chart
// with 128 + its number.
bool take_signals(contract::SignalFd& signals, int& status, bool& dirty) {
  bool running = true;
  for (int sig; (sig = signals.take()) != 0;) {
    if (sig == SIGWINCH) {
      winsize ws{};
      if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resize_term(ws.ws_row, ws.ws_col);
      clearok(curscr, TRUE);
      dirty = true;
    } else {
      status = 128 + sig;
      running = false;
    }
  }
  return running;
}

// The loop: drawn again only after a key, a resize, a change in the file or
// a return from a stop; a wake with nothing new (a touch) draws nothing. A
// failure's reason goes to error, told once the terminal is back.
int chart_loop(ChartSession& chart, contract::SignalFd& signals, std::string& error) {
  Screen screen;
  if (!screen.ok()) {
    error = "cannot start the terminal";
    return 1;
  }
  int status = 0;
  bool running = true, dirty = true;
  while (running) {
    if (dirty) {
      chart.draw(screen);
      dirty = false;
    }
    pollfd fds[3] = {
        {STDIN_FILENO, POLLIN, 0}, {signals.fd(), POLLIN, 0}, {chart.inotify_fd(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) {  // Ctrl-Z and back: draw again
        dirty = true;
        continue;
      }
      error = std::string("waiting for keys: ") + std::strerror(errno);
      return 1;
    }
    if (fds[1].revents & POLLIN) running = take_signals(signals, status, dirty);
    if (fds[2].revents & POLLIN) dirty = chart.file_events() || dirty;
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      status = 128 + SIGHUP;
      running = false;
    }
    if (running && (fds[0].revents & POLLIN)) {
      running = chart.keys();
      dirty = true;
    }
  }
  return status;
}

}  // namespace

int run_chart(const std::string& path, const ChartOptions& options) {
  ChartSession chart(path, options);
  int status = 0;
  if (!chart.open(status)) return status;
  std::string why;
  if (!have_terminal(why)) {
    std::fprintf(stderr,
                 "tivanview: %s; the chart needs a terminal (see --stats, --csv, --svg, --png)\n",
                 why.c_str());
    return 1;
  }
  contract::use_utf8_locale();
  if (!chart.watch(status)) return status;
  chart.first_read();
  contract::SignalFd signals;
  if (std::string signals_why; !signals.open(chart_signals(), &signals_why)) {
    std::fprintf(stderr, "tivanview: signals: %s\n", signals_why.c_str());
    return 1;
  }
  std::string error;
  status = chart_loop(chart, signals, error);
  if (!error.empty()) std::fprintf(stderr, "tivanview: %s\n", error.c_str());
  return status;
}

}  // namespace tivanview
