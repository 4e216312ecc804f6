// tivanview: shows a tivanlog log file as a chart on the terminal, or
// writes its statistics, a CSV or an SVG chart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "contract/program_args.h"
#include "viewer/exports.h"
#include "viewer/series.h"
#include "viewer/terminal.h"

namespace {

using namespace tivanview;

constexpr const char* kUsage =
    "Usage: tivanview [-f|--follow] [--channels LIST] FILE   chart on the terminal\n"
    "       tivanview --stats FILE                            statistics per channel\n"
    "       tivanview --csv [-o OUT] FILE                     CSV to standard output or OUT\n"
    "       tivanview --svg OUT [--channels LIST] FILE        SVG chart to OUT\n"
    "       tivanview --help | --version\n"
    "\n"
    "FILE is a log file written by tivanlog. LIST: channels 0-15, e.g. 0,3,7\n"
    "(default: all). Chart keys: 0-9 a-f show or hide a channel, Left/Right move\n"
    "the cursor, PgUp/PgDn scroll, + and - (or Up/Down) zoom, Home/End go to the\n"
    "first/last row, q or Esc quit. -f keeps showing the rows as they are written.\n"
    "Exit status: 0 done, 1 a file that cannot be read or written, or no terminal,\n"
    "2 a bad command line.\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "tivanview: %s (see tivanview --help)\n", what.c_str());
  return 2;
}

bool parse_channels(const char* text, uint16_t& mask) {
  mask = 0;
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || v < 0 || v > 15 || (*end != ',' && *end != '\0')) return false;
    mask = static_cast<uint16_t>(mask | (1u << v));
    p = *end == ',' ? end + 1 : end;
    if (*end == ',' && *p == '\0') return false;
  }
  return mask != 0;
}

bool same_file(const char* a, const char* b) {
  struct stat sa {
  }, sb{};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void report_bad(const Series& s, const std::string& file) {
  if (s.bad())
    std::fprintf(stderr, "tivanview: %s: line %lld: %s; the %lld rows before it are used\n",
                 file.c_str(), static_cast<long long>(s.bad()->line), s.bad()->what.c_str(),
                 static_cast<long long>(s.rows()));
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  enum class Mode { kChart, kStats, kCsv, kSvg } mode = Mode::kChart;
  bool follow = false, mode_set = false;
  uint16_t channels = 0xFFFF;
  std::string file, out;
  bool have_out = false;
  auto set_mode = [&](Mode m) {
    if (mode_set) return false;
    mode = m;
    mode_set = true;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      contract::print_version("tivanview", stdout);
      return 0;
    }
    if (a == "-f" || a == "--follow") {
      follow = true;
    } else if (a == "--stats") {
      if (!set_mode(Mode::kStats)) return usage_error("only one of --stats, --csv, --svg");
    } else if (a == "--csv") {
      if (!set_mode(Mode::kCsv)) return usage_error("only one of --stats, --csv, --svg");
    } else if (a == "--svg") {
      if (!set_mode(Mode::kSvg)) return usage_error("only one of --stats, --csv, --svg");
      if (++i >= argc) return usage_error("--svg needs an output file");
      out = argv[i];
      have_out = true;
    } else if (a == "-o") {
      if (++i >= argc) return usage_error("-o needs an output file");
      if (have_out) return usage_error("only one output file");
      out = argv[i];
      have_out = true;
    } else if (a == "--channels") {
      if (++i >= argc || !parse_channels(argv[i], channels))
        return usage_error("--channels needs a list of channels 0-15, e.g. 0,3,7");
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else {
      if (!file.empty()) return usage_error("one log file only");
      file = a;
    }
  }
  if (file.empty()) return usage_error("no log file given");
  if (follow && mode != Mode::kChart) return usage_error("-f is for the chart only");
  if (have_out && mode == Mode::kChart) return usage_error("-o is for --csv only");
  if (have_out && mode == Mode::kStats) return usage_error("-o is for --csv only");

  if (mode == Mode::kChart) return run_chart(file, follow, channels);

  // Before the log is read: never write the output over it.
  if (have_out && same_file(out.c_str(), file.c_str())) {
    std::fprintf(stderr, "tivanview: %s: would overwrite the log file\n", out.c_str());
    return 1;
  }
  Series s;
  std::string error;
  if (!s.open(file, &error)) {
    std::fprintf(stderr, "tivanview: %s: %s\n", file.c_str(), error.c_str());
    return 1;
  }
  s.update(false);
  // A file past the size limit makes the write fail (EFBIG) and the error
  // below report it, instead of a silent end by the signal. A reader that
  // went away (`| head`) ends the export by SIGPIPE, as for any filter.
  std::signal(SIGXFSZ, SIG_IGN);
  int fd = STDOUT_FILENO;
  bool remove_out = false;  // a regular file of ours, removed if the export fails
  if (have_out) {
    fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "tivanview: %s: %s\n", out.c_str(), std::strerror(errno));
      return 1;
    }
    struct stat st {};
    remove_out = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  const std::string out_name = have_out ? out : "standard output";
  // The first failure's errno: later calls (fclose, close) may change it.
  int err = 0;
  auto failed = [&](bool ok) {
    if (!ok && err == 0) err = errno != 0 ? errno : EIO;
    return !ok;
  };
  errno = 0;
  if (mode == Mode::kCsv) {
    failed(write_csv(s, fd));
  } else {
    std::FILE* f = fd == STDOUT_FILENO ? stdout : fdopen(fd, "w");
    if (!failed(f != nullptr)) {
      failed(mode == Mode::kStats ? write_stats(s, file.c_str(), f)
                                  : write_svg(s, file.c_str(), channels, f));
      failed(std::fflush(f) == 0);
      if (f != stdout) {
        failed(std::fclose(f) == 0);
        fd = STDOUT_FILENO;
      }
    }
  }
  if (fd != STDOUT_FILENO) failed(close(fd) == 0);
  if (err != 0) {
    if (remove_out) unlink(out.c_str());
    std::fprintf(stderr, "tivanview: %s: %s\n", out_name.c_str(), std::strerror(err));
    return 1;
  }
  report_bad(s, file);
  return 0;
}

}  // namespace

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
