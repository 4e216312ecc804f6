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
#include "viewer/screen.h"
#include "viewer/session.h"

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
    pollfd fds[4] = {{STDIN_FILENO, POLLIN, 0},
                     {signals.fd(), POLLIN, 0},
                     {chart.inotify_fd(), POLLIN, 0},
                     {chart.name_fd(), POLLIN, 0}};
    if (poll(fds, 4, -1) < 0) {
      if (errno == EINTR) {  // Ctrl-Z and back: draw again
        dirty = true;
        continue;
      }
      error = std::string("waiting for keys: ") + std::strerror(errno);
      return 1;
    }
    if (fds[1].revents & POLLIN) running = take_signals(signals, status, dirty);
    if (fds[2].revents & POLLIN) dirty = chart.file_events() || dirty;
    if (fds[3].revents & POLLIN) dirty = chart.name_events() || dirty;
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
