// tivanview: shows a tivanlog log file as a chart on the terminal, or
// writes its statistics, a CSV, or an SVG or PNG chart.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "contract/program_args.h"
#include "viewer/chart.h"
#include "viewer/export_file.h"
#include "viewer/moment.h"
#include "viewer/output.h"
#include "viewer/series.h"
#include "viewer/terminal.h"

namespace {

using namespace tivanview;

// Printed by --help. The limits and defaults named here (channels 0-15, 1000x470) are set again in
// the parsers and in Options, so a change to one needs the other.
constexpr const char* kUsage =
    "Usage: tivanview [-f|--follow] [--channels LIST] [VOLTS] FILE    chart on the terminal\n"
    "       tivanview --stats [RANGE] [--channels LIST] [VOLTS] FILE  statistics per channel\n"
    "       tivanview --csv [-o OUT] [RANGE] [--channels LIST] [VOLTS] FILE\n"
    "       tivanview --svg OUT | --png OUT [--size WxH] [RANGE] [--channels LIST] [VOLTS] FILE\n"
    "       tivanview --help | --version\n"
    "\n"
    "FILE is a log file written by tivanlog. LIST: channels 0-15, e.g. 0,3,7\n"
    "(default: all). RANGE: --from WHEN and/or --to WHEN, each a row number, a\n"
    "time of day HH:MM[:SS] or a date and time 'YYYY-MM-DD HH:MM[:SS]', either\n"
    "with a UTC offset (+01:00, Z) to pick one pass of a repeated hour. VOLTS:\n"
    "--range LO:HI[,LO:HI...] (one span for all channels, or one per channel)\n"
    "shows volts; without it the spans stored with the file are used, unless\n"
    "--raw. --size: the picture's size in pixels (default 1000x470).\n"
    "Chart keys: 0-9 a-f show or hide a channel, Left/Right move the cursor,\n"
    "PgUp/PgDn scroll, + and - (or Up/Down) zoom, g go to a time or row, n/N next\n"
    "or previous gap, t/T next or previous clock change, / and ? find a reading\n"
    "(3>200, 0<1.5V), m/M the lowest/highest in view, w export the view, [ and ]\n"
    "mark a span and z zooms to it, Home/End go to the first/last row, q or Esc\n"
    "quit. -f keeps showing the rows as they are written.\n"
    "Exit status: 0 done, 1 a file that cannot be read or written, lines of FILE\n"
    "skipped (not rows), a range with no rows or backward, or no terminal, 2 a\n"
    "bad command line.\n";

// Returns the status, so that a caller can print the message and leave in one return statement.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "tivanview: %s (see tivanview --help)\n", what.c_str());
  return 2;
}

// Sets bit v for channel v: "0,3,7" gives 1 + 8 + 128 = 0x89. A repeated channel sets the same bit
// again. An empty list leaves the mask 0 and is refused. The mask is overwritten even when the
// text turns out to be bad, so the caller must stop on false.
bool parse_channels(const char* text, uint16_t& mask) {
  mask = 0;
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    // end == p means no digits were found, as between the commas of "0,,3".
    if (end == p || errno != 0 || v < 0 || v > 15 || (*end != ',' && *end != '\0')) return false;
    mask = static_cast<uint16_t>(mask | (1u << v));
    p = *end == ',' ? end + 1 : end;
    // Without this, "0,3," would end the loop as if the list were complete.
    if (*end == ',' && *p == '\0') return false;
  }
  return mask != 0;
}

// The fourth conversion is there to catch text after the height: "1000x470" converts three items,
// "1000x470px" four and "1000" one, and just three is accepted. w and h may have been written even
// when the size is refused.
bool parse_size(const char* text, int& w, int& h) {
  char x = 0, extra = 0;
  return std::sscanf(text, "%d%c%d%c", &w, &x, &h, &extra) == 3 && x == 'x' && w >= 300 &&
         w <= 20000 && h >= 200 && h <= 20000;
}

enum class Mode { kChart, kStats, kCsv, kSvg, kPng };

// What the command line asked for, filled by parse_command_line and then checked by check_options.
// The flags mode_set, dash_o and size_set tell an option that was given from a default that was
// left alone.
struct Options {
  Mode mode = Mode::kChart;
  bool mode_set = false;
  bool follow = false;
  uint16_t channels = 0xFFFF;
  std::string file, out;
  // Kept apart from out, because --svg and --png fill out as well and -o is refused with them.
  bool dash_o = false;
  // As typed: the text is needed again for the messages, and is parsed again once the series is
  // there.
  std::string from, to;
  std::optional<Volts> volts;  // --range
  bool raw = false;
  bool size_set = false;
  int width = 1000, height = 470;
};

// The value after option argv[i], or nullptr when there is none.
const char* value_of(int argc, char** argv, int& i) {
  // Moves i onto the value, so that the loop in parse_command_line does not take it for the next
  // argument. A value beginning with '-' is accepted as it stands.
  return ++i < argc ? argv[i] : nullptr;
}

// Must agree with take_mode, which treats a name it does not compare as --png.
bool is_mode_option(const std::string& a) {
  return a == "--stats" || a == "--csv" || a == "--svg" || a == "--png";
}

// --stats, --csv, --svg FILE or --png FILE, the one mode: -1 to go on, else
// the exit status.
int take_mode(const std::string& a, int argc, char** argv, int& i, Options& o) {
  // The same mode given twice is refused too.
  if (o.mode_set) return usage_error("only one of --stats, --csv, --svg, --png");
  o.mode_set = true;
  o.mode = a == "--stats" ? Mode::kStats
           : a == "--csv" ? Mode::kCsv
           : a == "--svg" ? Mode::kSvg
                          : Mode::kPng;
  if (o.mode == Mode::kSvg || o.mode == Mode::kPng) {
    const char* v = value_of(argc, argv, i);
    if (v == nullptr) return usage_error(a + " needs an output file");
    o.out = v;
  }
  return -1;
}

// Parses the command line into o: -1 to go on, else the exit status.
int parse_command_line(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = nullptr;
    // Arguments are taken from left to right, so --help wins over mistakes after it but not over
    // one before it.
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      contract::print_version("tivanview", stdout);
      return 0;
    }
    if (a == "-f" || a == "--follow") {
      o.follow = true;
    } else if (is_mode_option(a)) {
      if (const int status = take_mode(a, argc, argv, i, o); status >= 0) return status;
    } else if (a == "-o") {
      if ((v = value_of(argc, argv, i)) == nullptr) return usage_error("-o needs an output file");
      if (o.dash_o) return usage_error("only one output file");
      o.out = v;
      o.dash_o = true;
    } else if (a == "--channels") {
      if ((v = value_of(argc, argv, i)) == nullptr || !parse_channels(v, o.channels))
        return usage_error("--channels needs a list of channels 0-15, e.g. 0,3,7");
    } else if (a == "--from" || a == "--to") {
      // The parsed moment is dropped here, as this is just a check of the form. Finding its row
      // needs the series, which is not open yet.
      if ((v = value_of(argc, argv, i)) == nullptr || !parse_moment(v))
        return usage_error(a +
                           " needs a row, HH:MM[:SS] or 'YYYY-MM-DD HH:MM[:SS]'"
                           " (a UTC offset may follow)");
      (a == "--from" ? o.from : o.to) = v;
    } else if (a == "--range") {
      // Filled apart from o, so that o.volts is set only when the whole list was good. A later
      // --range replaces an earlier one.
      Volts volts;
      volts.source = "--range";
      if ((v = value_of(argc, argv, i)) == nullptr || !parse_ranges(v, volts))
        return usage_error("--range needs LO:HI[,LO:HI...] in volts, LO below HI, e.g. 0:3.3");
      o.volts = volts;
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--size") {
      if ((v = value_of(argc, argv, i)) == nullptr || !parse_size(v, o.width, o.height))
        return usage_error("--size needs WIDTHxHEIGHT in pixels, 300x200 or more");
      o.size_set = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else {
      // A lone "-" also comes here and is a file name. An empty argument leaves file empty, which
      // check_options reports as no file given.
      if (!o.file.empty()) return usage_error("one log file only");
      o.file = a;
    }
  }
  return -1;
}

// The combinations that make no sense, as one line each.
int check_options(const Options& o) {
  // Checked after the whole line is parsed, so the order of options does not matter: --size may
  // come before --svg.
  if (o.file.empty()) return usage_error("no log file given");
  if (o.follow && o.mode != Mode::kChart) return usage_error("-f is for the chart only");
  if (o.dash_o && o.mode != Mode::kCsv) return usage_error("-o is for --csv only");
  if (o.size_set && o.mode != Mode::kSvg && o.mode != Mode::kPng)
    return usage_error("--size is for --svg and --png only");
  if ((!o.from.empty() || !o.to.empty()) && o.mode == Mode::kChart)
    return usage_error("--from and --to are for --stats, --csv, --svg and --png");
  if (o.raw && o.volts) return usage_error("--raw and --range exclude each other");
  return -1;
}

// The spans to show: --range, else the file's attribute (unless --raw).
Volts volts_for(const Options& o, const Series& s) {
  bool unreadable = false;
  // The null pointer stands for no --range. Unreadable stored spans give a warning, and the export
  // goes on.
  const Volts v =
      choose_volts(o.volts ? &*o.volts : nullptr, o.raw, s.range_attribute(), unreadable);
  if (unreadable)
    std::fprintf(stderr, "tivanview: %s: %s unreadable; readings shown raw\n",
                 printable(o.file).c_str(), kRangeAttribute);
  return v;
}

// "--from A --to B" as given.
std::string range_text(const Options& o) {
  std::string t;
  if (!o.from.empty()) t = "--from " + o.from;
  if (!o.to.empty()) t += (t.empty() ? "--to " : " --to ") + o.to;
  return printable(t);
}

// The rows of --from and --to; false after saying why (an empty range is
// said once the export is written).
bool resolve_range(const Options& o, const Series& s, ExportOptions& e) {
  // Both texts passed parse_moment on the command line, so an empty optional here means that the
  // option was not given.
  std::optional<Moment> from, to;
  if (!o.from.empty()) from = parse_moment(o.from);
  if (!o.to.empty()) to = parse_moment(o.to);
  // Calls the overload in viewer/moment.cpp, which takes the moments, not this function.
  const RowRange r = resolve_range(s, from, to);
  e.first = r.first;
  e.last = r.last;
  switch (r.status) {
    case RowRange::Status::kError:
      std::fprintf(stderr, "tivanview: %s: %s\n", range_text(o).c_str(), r.error.c_str());
      return false;
    case RowRange::Status::kBackward:
      std::fprintf(stderr, "tivanview: %s: a backward range (--to before --from)\n",
                   range_text(o).c_str());
      return false;
    // kRows and kEmpty both go on: an empty range still writes its output before run_export
    // reports it.
    default:
      return true;
  }
}

// Needs bad_rows() to hold at least one entry whenever bad_count() is above 0.
void report_bad(const Series& s, const std::string& file) {
  if (s.bad_count() == 0) return;
  const BadRow& b = s.bad_rows().front();
  std::fprintf(stderr,
               "tivanview: %s: %lld line%s skipped (not rows), the first at line %lld: %s\n",
               printable(file).c_str(), static_cast<long long>(s.bad_count()),
               s.bad_count() == 1 ? "" : "s", static_cast<long long>(b.line), b.what.c_str());
}

// kChart would come out as kPng, but run() sends the chart to run_chart and does not get here with
// it.
Format format_for(Mode m) {
  return m == Mode::kStats ? Format::kStats
         : m == Mode::kCsv ? Format::kCsv
         : m == Mode::kSvg ? Format::kSvg
                           : Format::kPng;
}

// The output is opened only after the log has been opened and the range resolved, because opening
// empties an existing file: a missing log or a backward range leaves the old output as it was.
// Returns 0 when the output was written, no line was skipped and a range that was asked for has
// rows.
int run_export(const Options& o) {
  // Before the log is read: never write the output over it.
  if (!o.out.empty() && same_file(o.out, o.file)) {
    std::fprintf(stderr, "tivanview: %s: would overwrite the log file\n", printable(o.out).c_str());
    return 1;
  }
  Series s;
  std::string error;
  if (!s.open(o.file, &error)) {
    std::fprintf(stderr, "tivanview: %s: %s\n", printable(o.file).c_str(), error.c_str());
    return 1;
  }
  s.set_squares(o.mode == Mode::kStats);
  s.update(false);
  ExportOptions e;
  e.channels = o.channels;
  e.volts = volts_for(o, s);
  e.width = o.width;
  e.height = o.height;
  if (!resolve_range(o, s, e)) return 1;
  // A file past the size limit makes the write fail (EFBIG) and the error
  // below report it, instead of a silent end by the signal. A reader that
  // went away (`| head`) ends the export by SIGPIPE, as for any filter.
  std::signal(SIGXFSZ, SIG_IGN);
  // Stays unopened for standard output. While a regular file is being written, an ending signal
  // removes it; a successful close(), discard() or the destructor takes those handlers away again.
  Output out;
  if (!o.out.empty() && !out.open(o.out, error)) {
    std::fprintf(stderr, "tivanview: %s: %s\n", printable(o.out).c_str(), error.c_str());
    return 1;
  }
  // Cleared so that a failure that sets no errno is not reported with an old one; it becomes EIO
  // below.
  errno = 0;
  bool ok =
      write_export(format_for(o.mode), s, o.file, e, o.out.empty() ? STDOUT_FILENO : out.fd());
  // Taken before close() and discard(), either of which may change errno.
  int err = ok ? 0 : (errno != 0 ? errno : EIO);
  // close() runs even after a failed write, being tested before ok. Its own error counts only when
  // the write went well, so the first failure is the one reported. A file system may report a
  // failed write only at this point.
  if (!o.out.empty() && !out.close() && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // Removes a partly written regular file, but leaves a FIFO or a device in place.
    if (!o.out.empty()) out.discard();
    if (s.read_error() != 0)  // the log, not the output, failed
      std::fprintf(stderr, "tivanview: %s: %s\n", printable(o.file).c_str(),
                   s.read_error() == ENODATA ? "cut short while it was read (a new run?)"
                                             : std::strerror(s.read_error()));
    else
      std::fprintf(stderr, "tivanview: %s: %s\n",
                   o.out.empty() ? "standard output" : printable(o.out).c_str(),
                   std::strerror(err));
    return 1;
  }
  report_bad(s, o.file);
  // An empty log exported without --from or --to is no error and goes on to the last return.
  if (e.last <= e.first && (!o.from.empty() || !o.to.empty())) {
    std::fprintf(stderr, "tivanview: %s: no rows in the range\n", range_text(o).c_str());
    return 1;
  }
  // Skipped lines do not stop the export, but the status lets a script notice them.
  return s.bad_count() > 0 ? 1 : 0;
}

int run(int argc, char** argv) {
  Options o;
  // Status 0 from --help or --version has to end the run too, hence >= 0 and not > 0.
  if (const int status = parse_command_line(argc, argv, o); status >= 0) return status;
  if (const int status = check_options(o); status >= 0) return status;
  if (o.mode == Mode::kChart) {
    // The chart gets --range and --raw as given, while an export settles its spans through
    // volts_for.
    ChartOptions c;
    c.follow = o.follow;
    c.channels = o.channels;
    c.volts = o.volts;
    c.raw = o.raw;
    return run_chart(o.file, c);
  }
  return run_export(o);
}

}  // namespace

// Whether the stack is unwound for an uncaught exception is left to the implementation, so
// catching here is what makes sure destructors run.
int main(int argc, char** argv) {
  // An exception unwinds through the chart's screen guard, which gives the
  // terminal back before the message.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tivanview: %s\n", e.what());
    return 1;
  }
}
