/*
 * Runs one chart on the terminal: it ties the log's rows, the visible window on them, the line of
 * messages and prompts, and the keys and inotify events that change these. The caller opens the
 * log, sets the watches, does the first read, then draws whenever a handler reports a change.
 * Every waiting key goes either to an open prompt or to the chart's own keys, depending on
 * prompting_. Rows are zero-based inside and one-based in messages. When the log's contents are
 * reset or its name passes to another file, the view is rebuilt from the start options, so cursor,
 * marks and toggled channels are dropped.
 */
#include "viewer/session.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "viewer/export_file.h"
#include "viewer/find.h"
#include "viewer/moment.h"

namespace tivanview {

ChartSession::ChartSession(const std::string& path, const ChartOptions& o) : options_(o) {
  info_.file = path;
  info_.follow = o.follow;
  view_.channels = o.channels;
}

// status is written on failure alone, so the caller's 0 survives a success.
bool ChartSession::open(int& status) {
  std::string error;
  if (!series_.open(info_.file, &error)) {
    std::fprintf(stderr, "tivanview: %s: %s\n", printable(info_.file).c_str(), error.c_str());
    status = 1;
    return false;
  }
  return true;
}

// Without follow both watches stay null, inotify_fd() and name_fd() give -1, and poll() ignores
// such entries. That is why file_events() and name_events() may use the pointers unchecked.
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

// Comes after watch(), so rows appended between the two raise an event and are read by
// file_events() instead of being missed.
void ChartSession::first_read() {
  series_.update(options_.follow);
  take_volts();
  if (options_.follow) view_end(view_, series_);  // the cursor on the newest row
}

void ChartSession::draw(Screen& screen) {
  view_fit(view_, series_);
  // Made anew from the current terminal size on each draw, so a resize needs no other handling
  // here.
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
  // Starts from the state already known, so events that say nothing of a removal or move leave it
  // as it was. A removal may replace "file moved", but a move does not replace "file removed".
  std::string gone = info_.gone;
  struct stat st {};
  if ((events & IN_DELETE_SELF) ||
      ((events & IN_ATTRIB) && fstat(series_.fd(), &st) == 0 && st.st_nlink == 0))
    gone = "file removed";
  else if ((events & IN_MOVE_SELF) && gone.empty())
    gone = "file moved";
  // True from follow_new_file() means the old series has been replaced or a message explains why
  // not, so the update below is skipped in both cases.
  if (gone != info_.gone) {
    info_.gone = gone;
    dirty = true;
    // A new file may have taken the name before the old one's events came.
    if (follow_new_file()) return true;
  }
  // Taken before the update, since view_grow() needs to know where the new rows begin.
  const int64_t before = series_.rows();
  // IN_ATTRIB also comes when an extended attribute changes, and the volts may come from one, so
  // the update is told of it.
  const Series::Change change = series_.update(true, (events & IN_ATTRIB) != 0);
  if (change != Series::Change::kNone) {
    dirty = true;
    take_volts();
  }
  if (change == Series::Change::kReset) {
    // The old cursor and marks name rows of contents that are gone. A fresh View does not know the
    // start options, so the channels are set again.
    view_ = View{};
    view_.channels = options_.channels;
  } else if (change == Series::Change::kGrew && series_.rows() != before) {
    view_grow(view_, series_, before);
  }
  return dirty;
}

// The drain must come first: events left unread would keep the descriptor readable and poll()
// would wake at once, again and again. While the old file still has its name, nothing is switched.
bool ChartSession::name_events() {
  return name_watch_->drain() && !info_.gone.empty() && follow_new_file();
}

// The followed name now holds another file: the chart starts over on it.
bool ChartSession::follow_new_file() {
  // The result means "draw again", not "switched": a failed attempt also returns true, to show its
  // message.
  if (!follow::name_moved_on(info_.file, series_.fd())) return false;
  std::string error;
  // Built in a local, so the old watch stays in place if this fails. It exists before the file is
  // opened, so writes made during the switch still raise events.
  auto watch = std::make_unique<follow::FileWatch>(info_.file);
  if (watch->fd() < 0 || !series_.open(info_.file, &error)) {
    info_.message = "a new file under this name, not followed: " +
                    (error.empty() ? std::string(std::strerror(errno)) : error);
    return true;
  }
  // Replacing the pointer destroys the old watch and changes inotify_fd(), which the loop
  // therefore asks for again before each poll().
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

// prompting_ is looked at for each key, because a key may open or close a prompt. With g, 1, 2 and
// Enter waiting, g opens the prompt, the digits are typed into it and Enter answers it, all in one
// call.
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

// The enum's number is the index, so the texts must stay in the order of ChartSession::Ask: kGoTo
// is 0 and kExport is 3.
const char* question(int ask) {
  static constexpr const char* kQuestions[] = {
      "go to (HH:MM[:SS], YYYY-MM-DD HH:MM or row): ", "find next (e.g. 3>200, 0<1.5V): ",
      "find previous (e.g. 3>200, 0<1.5V): ", "export the view to (.csv, .svg or .png): "};
  return kQuestions[ask];
}

}  // namespace

void ChartSession::ask(Ask what) {
  prompting_ = true;
  asked_ = what;
  typed_.clear();
  info_.prompt = question(static_cast<int>(what));
}

// Returns true for every key, so q is plain text here and Esc closes the prompt without ending the
// chart.
bool ChartSession::prompt_key(int key) {
  if (key == 27 || key == KEY_ENTER || key == '\n' || key == '\r') {
    prompting_ = false;
    info_.prompt.clear();
    if (key != 27) answer(typed_);
    return true;
  }
  // Counted in bytes, not characters; a byte beyond the limit is refused with a beep.
  const size_t room = asked_ == Ask::kExport ? 255 : 32;
  if (key == KEY_BACKSPACE || key == 127 || key == 8) {
    if (typed_.empty())
      beep();
    else
      typed_.pop_back();
  } else if (key >= ' ' && key < 256 && key != 127 && typed_.size() < room) {
    typed_ += static_cast<char>(key);  // a file name's UTF-8 bytes one by one
  } else {
    beep();
  }
  // Rebuilt whole after each key. A character still lacking bytes shows escaped: after the first
  // byte of a two-byte é the text ends in \xC3, after the second in é.
  info_.prompt = question(static_cast<int>(asked_)) + printable(typed_);
  return true;
}

void ChartSession::answer(const std::string& text) {
  switch (asked_) {
    case Ask::kGoTo:
      go_to(text);
      break;
    case Ask::kFindForward:
    case Ask::kFindBack:
      find(text, asked_ == Ask::kFindForward);
      break;
    case Ask::kExport:
      export_view(text);
      break;
  }
}

void ChartSession::go_to(const std::string& text) {
  const auto m = parse_moment(text);
  std::string error;
  // Two failures share the empty row: text that does not parse, and a moment that moment_row()
  // cannot place, which explains itself in error.
  const auto row = m ? moment_row(series_, *m, view_.cursor, error) : std::nullopt;
  if (!row) {
    info_.message = m ? error : "not a time or a row: " + printable(text);
    beep();
    return;
  }
  view_goto(view_, series_, *row);
}

void ChartSession::find(const std::string& text, bool forward) {
  std::string error;
  const std::string typed = text.empty() ? last_condition_ : text;
  const auto c = parse_condition(typed, info_.volts, error);
  if (!c) {
    info_.message = printable(error);
    beep();
    return;
  }
  // Kept once it parses, even if no row matches, so an empty answer can repeat it in the other
  // direction. A mistyped condition leaves the earlier one in place.
  last_condition_ = typed;
  const auto row = find_row(series_, *c, view_.cursor, forward);
  // An empty result is a failed read; a negative row means the search found nothing.
  if (!row || *row < 0) {
    info_.message = !row ? "the log could not be read"
                         : std::string("no row ") + (forward ? "after" : "before") +
                               " the cursor where " + printable(c->text);
    beep();
    return;
  }
  view_goto(view_, series_, *row);
  info_.message = "found " + printable(c->text) + " at row " + std::to_string(*row + 1);
}

// Searches the rows in view and the channels switched on, then moves the cursor to the row found.
void ChartSession::extreme(bool highest) {
  int64_t first, last;
  view_rows(view_, series_, first, last);
  const auto e = find_extreme(series_, first, last, view_.channels, highest);
  if (!e || e->row < 0) {
    info_.message = !e ? "the log could not be read" : "no rows in view";
    beep();
    return;
  }
  view_goto(view_, series_, e->row);
  info_.message = std::string(highest ? "maximum " : "minimum ") + std::to_string(e->value) +
                  " of channel " + std::to_string(e->channel) + " in view, at row " +
                  std::to_string(e->row + 1);
}

void ChartSession::export_view(const std::string& path) {
  const auto format = format_of(path);
  if (!format) {
    info_.message = "name the file .csv, .svg or .png";
    beep();
    return;
  }
  ExportOptions e;
  // The range is half-open, so last - first is the number of rows written.
  view_rows(view_, series_, e.first, e.last);
  e.channels = view_.channels;
  e.volts = info_.volts;
  std::string error;
  // Tested before export_to_file() gets the path, so naming the log itself is refused before
  // anything is written.
  if (same_file(path, info_.file)) {
    error = "would overwrite the log file";
  } else if (export_to_file(*format, series_, info_.file, e, path, error)) {
    info_.message = "wrote " + std::to_string(e.last - e.first) + " rows to " + printable(path);
    return;
  }
  info_.message = printable(path) + ": " + error;
  beep();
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
      // Half the span, but at least one row: a span of 101 moves by 50, and a span of 1 would
      // otherwise give 0 and not move.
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
  // A handled key returns true even when nothing was found; false would pass it on to the next
  // handler and in the end to the channel keys.
  switch (key) {
    case 'g':
      ask(Ask::kGoTo);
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
      // Without rows the cursor stands on no row that could be marked.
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

// The keys that find rows or export the view; false when key is none of
// them.
bool ChartSession::find_key(int key) {
  switch (key) {
    case '/':
      ask(Ask::kFindForward);
      return true;
    case '?':
      ask(Ask::kFindBack);
      return true;
    case 'm':
    case 'M':
      extreme(key == 'M');
      return true;
    case 'w':
      if (series_.rows() == 0) {
        info_.message = "no rows to export";
        beep();
      } else {
        ask(Ask::kExport);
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
  // These handlers go before the channel keys, so a new command on a digit or on a to f, in either
  // case, would take that channel's toggle away.
  if (move_key(key) || mark_key(key) || find_key(key)) return true;
  // Each hex digit flips its channel's bit: 3 flips 0x0008, and c or C flips bit 12, 0x1000.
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
