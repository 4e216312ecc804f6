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

}  // namespace

int run_chart(const std::string& path, bool follow, uint16_t channels) {
  Series s;
  std::string error;
  if (!s.open(path, &error)) {
    std::fprintf(stderr, "tivanview: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::string why;
  if (!have_terminal(why)) {
    std::fprintf(stderr, "tivanview: %s; the chart needs a terminal (see --stats, --csv, --svg)\n",
                 why.c_str());
    return 1;
  }
  contract::use_utf8_locale();

  std::unique_ptr<follow::FileWatch> watch;
  if (follow) {
    watch = std::make_unique<follow::FileWatch>(path);
    if (watch->fd() < 0) {
      std::fprintf(stderr, "tivanview: %s: cannot follow: %s\n", path.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  s.update(follow);
  contract::SignalFd signals;
  if (std::string signals_why; !signals.open(chart_signals(), &signals_why)) {
    std::fprintf(stderr, "tivanview: signals: %s\n", signals_why.c_str());
    return 1;
  }
  int status = 0;
  {
    Screen screen;
    if (!screen.ok()) {
      std::fprintf(stderr, "tivanview: cannot start the terminal\n");
      return 1;
    }
    View view;
    view.channels = channels;
    if (follow) view_end(view, s.rows());  // the cursor on the newest row
    ChartInfo info{path, follow};
    bool running = true;
    // Drawn again only after a key, a resize, a change in the file or a
    // return from a stop: a wake with nothing new (a touch) draws nothing.
    bool dirty = true;
    while (running) {
      if (dirty) {
        view_fit(view, s.rows());
        Grid grid(COLS, LINES);
        render_chart(s, view, info, grid);
        screen.write(grid);
        dirty = false;
      }

      pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {signals.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
      if (watch) fds[2].fd = watch->fd();
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) {  // Ctrl-Z and back: draw again
          dirty = true;
          continue;
        }
        status = 1;
        break;
      }
      if (fds[1].revents & POLLIN) {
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
      }
      if (fds[2].revents & POLLIN) {
        const uint32_t events = watch->drain();
        // The file keeps its rows through the open descriptor. A removal
        // shows as IN_ATTRIB (the link count) while the descriptor holds the
        // inode, IN_DELETE_SELF only once it is gone.
        std::string gone = info.gone;
        struct stat st {};
        if ((events & IN_DELETE_SELF) ||
            ((events & IN_ATTRIB) && fstat(s.fd(), &st) == 0 && st.st_nlink == 0))
          gone = "file removed";
        else if ((events & IN_MOVE_SELF) && gone.empty())
          gone = "file moved";
        if (gone != info.gone) {
          info.gone = gone;
          dirty = true;
        }
        const int64_t before = s.rows();
        const Series::Change change = s.update(true, (events & IN_ATTRIB) != 0);
        if (change != Series::Change::kNone) dirty = true;
        if (change == Series::Change::kReset) {
          view = View{};
          view.channels = channels;
        } else if (change == Series::Change::kGrew && s.rows() != before) {
          view_grow(view, before, s.rows());
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        status = 128 + SIGHUP;
        running = false;
      }
      if (!(fds[0].revents & POLLIN)) continue;
      for (int key; running && (key = getch()) != ERR;) {
        dirty = true;
        const int64_t step = cursor_step(view, COLS, LINES);
        switch (key) {
          case 'q':
          case 'Q':
          case 27:
            running = false;
            break;
          case KEY_LEFT:
            view_cursor(view, s.rows(), -step);
            break;
          case KEY_RIGHT:
            view_cursor(view, s.rows(), step);
            break;
          case KEY_PPAGE:
            view_scroll(view, s.rows(), -std::max<int64_t>(1, view.span / 2));
            break;
          case KEY_NPAGE:
            view_scroll(view, s.rows(), std::max<int64_t>(1, view.span / 2));
            break;
          case '+':
          case '=':
          case KEY_UP:
            view_zoom_in(view, s.rows());
            break;
          case '-':
          case KEY_DOWN:
            view_zoom_out(view, s.rows());
            break;
          case KEY_HOME:
            view_home(view, s.rows());
            break;
          case KEY_END:
            view_end(view, s.rows());
            break;
          default:
            if (key >= '0' && key <= '9') view.channels ^= static_cast<uint16_t>(1u << (key - '0'));
            if (key >= 'a' && key <= 'f')
              view.channels ^= static_cast<uint16_t>(1u << (key - 'a' + 10));
            if (key >= 'A' && key <= 'F')
              view.channels ^= static_cast<uint16_t>(1u << (key - 'A' + 10));
        }
      }
    }
  }
  return status;
}

}  // namespace tivanview
