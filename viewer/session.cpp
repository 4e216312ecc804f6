#include "viewer/session.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "viewer/moment.h"

namespace tivanview {

ChartSession::ChartSession(const std::string& path, const ChartOptions& o) : options_(o) {
  info_.file = path;
  info_.follow = o.follow;
  view_.channels = o.channels;
}

bool ChartSession::open(int& status) {
  std::string error;
  if (!series_.open(info_.file, &error)) {
    std::fprintf(stderr, "tivanview: %s: %s\n", printable(info_.file).c_str(), error.c_str());
    status = 1;
    return false;
  }
  return true;
}

bool ChartSession::watch(int& status) {
  if (!options_.follow) return true;
  watch_ = std::make_unique<follow::FileWatch>(info_.file);
  // The folder's watch only serves to follow the name to a new file: a
  // folder that cannot be watched leaves the chart on the file it has.
  name_watch_ = std::make_unique<follow::NameWatch>(info_.file);
  if (watch_->fd() >= 0) return true;
  std::fprintf(stderr, "tivanview: %s: cannot follow: %s\n", printable(info_.file).c_str(),
               std::strerror(errno));
  status = 1;
  return false;
}

void ChartSession::first_read() {
  series_.update(options_.follow);
  take_volts();
  if (options_.follow) view_end(view_, series_);  // the cursor on the newest row
}

void ChartSession::draw(Screen& screen) {
  view_fit(view_, series_);
  Grid grid(COLS, LINES);
  render_chart(series_, view_, info_, grid);
  screen.write(grid);
}

bool ChartSession::file_events() {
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
    // A new file may have taken the name before the old one's events came.
    if (follow_new_file()) return true;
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

bool ChartSession::name_events() {
  return name_watch_->drain() && !info_.gone.empty() && follow_new_file();
}

// The followed name now holds another file: the chart starts over on it.
bool ChartSession::follow_new_file() {
  if (!follow::name_moved_on(info_.file, series_.fd())) return false;
  std::string error;
  auto watch = std::make_unique<follow::FileWatch>(info_.file);
  if (watch->fd() < 0 || !series_.open(info_.file, &error)) {
    info_.message = "a new file under this name, not followed: " +
                    (error.empty() ? std::string(std::strerror(errno)) : error);
    return true;
  }
  watch_ = std::move(watch);
  info_.gone.clear();
  series_.update(true);
  take_volts();
  view_ = View{};
  view_.channels = options_.channels;
  view_end(view_, series_);
  info_.message = "a new file under this name: following it";
  return true;
}

bool ChartSession::keys() {
  for (int key; (key = getch()) != ERR;) {
    info_.message.clear();
    const bool go_on = prompting_ ? prompt_key(key) : chart_key(key);
    if (!go_on) return false;
  }
  return true;
}

void ChartSession::take_volts() {
  bool unreadable = false;
  info_.volts = choose_volts(options_.volts ? &*options_.volts : nullptr, options_.raw,
                             series_.range_attribute(), unreadable);
  if (unreadable) info_.message = "user.tivan.range unreadable: readings shown raw";
}

namespace {

constexpr const char* kPrompt = "go to (HH:MM[:SS], YYYY-MM-DD HH:MM or row): ";

}  // namespace

bool ChartSession::prompt_key(int key) {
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
  } else if (key >= ' ' && key < 127 && typed_.size() < 32) {
    typed_ += static_cast<char>(key);
  } else {
    beep();
  }
  info_.prompt = kPrompt + typed_;
  return true;
}

void ChartSession::go_to(const std::string& text) {
  const auto m = parse_moment(text);
  std::string error;
  const auto row = m ? moment_row(series_, *m, view_.cursor, error) : std::nullopt;
  if (!row) {
    info_.message = m ? error : "not a time or a row: " + printable(text);
    beep();
    return;
  }
  view_goto(view_, series_, *row);
}

// The keys that move the cursor or the view; false when key is none of them.
bool ChartSession::move_key(int key) {
  const int64_t step = cursor_step(view_, COLS, LINES);
  switch (key) {
    case KEY_LEFT:
      view_cursor(view_, series_, -step);
      return true;
    case KEY_RIGHT:
      view_cursor(view_, series_, step);
      return true;
    case KEY_PPAGE:
      view_scroll(view_, series_, -std::max<int64_t>(1, view_.span / 2));
      return true;
    case KEY_NPAGE:
      view_scroll(view_, series_, std::max<int64_t>(1, view_.span / 2));
      return true;
    case '+':
    case '=':
    case KEY_UP:
      view_zoom_in(view_, series_);
      return true;
    case '-':
    case KEY_DOWN:
      view_zoom_out(view_, series_);
      return true;
    case KEY_HOME:
      view_home(view_, series_);
      return true;
    case KEY_END:
      view_end(view_, series_);
      return true;
    default:
      return false;
  }
}

// The keys that jump or mark; false when key is none of them.
bool ChartSession::mark_key(int key) {
  switch (key) {
    case 'g':
      prompting_ = true;
      typed_.clear();
      info_.prompt = kPrompt;
      return true;
    case 'n':
    case 'N':
      if (!view_next_gap(view_, series_, key == 'n')) {
        info_.message = series_.time_axis()
                            ? (key == 'n' ? "no gap after the cursor" : "no gap before the cursor")
                            : "no time axis (the rows' time of day does not advance)";
        beep();
      }
      return true;
    case 't':
    case 'T':
      if (!view_next_clock_change(view_, series_, key == 't')) {
        info_.message =
            key == 't' ? "no clock change after the cursor" : "no clock change before the cursor";
        beep();
      }
      return true;
    case '[':
    case ']':
      if (series_.rows() == 0)
        beep();
      else
        (key == '[' ? view_.mark : view_.mark_other) = view_.cursor;
      return true;
    case 'z':
      if (!view_zoom_marks(view_, series_)) {
        info_.message = "mark the span's ends with [ and ] first";
        beep();
      }
      return true;
    default:
      return false;
  }
}

bool ChartSession::chart_key(int key) {
  if (key == 'q' || key == 'Q') return false;
  if (key == 27) {
    // Esc alone ends the chart; Esc with a key after it is Alt+key.
    if (getch() == ERR) return false;
    beep();
    return true;
  }
  if (move_key(key) || mark_key(key)) return true;
  if (key >= '0' && key <= '9')
    view_.channels ^= static_cast<uint16_t>(1u << (key - '0'));
  else if (key >= 'a' && key <= 'f')
    view_.channels ^= static_cast<uint16_t>(1u << (key - 'a' + 10));
  else if (key >= 'A' && key <= 'F')
    view_.channels ^= static_cast<uint16_t>(1u << (key - 'A' + 10));
  else if (key != KEY_RESIZE)
    beep();
  return true;
}

}  // namespace tivanview
