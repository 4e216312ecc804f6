// The unattended run's command line.
#include <cstring>

#include "logger/logger.h"
#include "logger/unattended.h"

RunCommand run_command;

namespace {

// Decimal digits only, at most `high`; false for anything else.
bool read_number(const char* text, size_t len, int32_t high, int16_t& out) {
  // Five digits keep n at 99999 or less, so the sum cannot overflow. Leading zeros count as
  // digits: "00010" reads 10, "000010" is refused.
  if (len == 0 || len > 5) return false;
  int32_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  // The callers' limits are 32000 at most, so the cast below keeps the value; out is left
  // unwritten on failure.
  if (n > high) return false;
  out = static_cast<int16_t>(n);
  return true;
}

bool read_number(const char* text, int32_t high, int16_t& out) {
  return read_number(text, std::strlen(text), high, out);
}

// H:M:S within the form's limits (hours 0-32000, minutes and seconds 0-59),
// not zero.
bool read_interval(const char* text, RunCommand& cmd) {
  const char* c1 = std::strchr(text, ':');
  const char* c2 = c1 != nullptr ? std::strchr(c1 + 1, ':') : nullptr;
  if (c2 == nullptr) return false;
  // The last part runs to the end of the text, so in 1:2:3:4 it is "3:4" and fails on its colon.
  // An empty part, as in 1::3, fails by its zero length.
  if (!read_number(text, static_cast<size_t>(c1 - text), 32000, cmd.hours) ||
      !read_number(c1 + 1, static_cast<size_t>(c2 - c1 - 1), 59, cmd.mins) ||
      !read_number(c2 + 1, 59, cmd.secs))
    return false;
  return cmd.hours != 0 || cmd.mins != 0 || cmd.secs != 0;
}

bool read_start(const char* text, RunCommand& cmd) {
  cmd.soft_val = 0;
  if (std::strcmp(text, "now") == 0) {
    cmd.trigger_type = kStartNow;
    return true;
  }
  if (std::strcmp(text, "external") == 0) {
    cmd.trigger_type = 2;
    return true;
  }
  if (std::strncmp(text, "value:", 6) != 0) return false;
  cmd.trigger_type = 1;
  return read_number(text + 6, 255, cmd.soft_val);
}

int refuse(std::FILE* err, const char* what, const char* value) {
  std::fprintf(err, "tivanlog: %s%s%s (see tivanlog --help)\n", what, value ? ": " : "",
               value ? value : "");
  return 2;
}

}  // namespace

int read_run_command(int argc, const char* const* argv, RunCommand& cmd, std::FILE* err) {
  bool run = false;
  // Looks at every argument before cmd is touched, so a line without --run leaves cmd as it was.
  for (int i = 1; i < argc; ++i) run = run || std::strcmp(argv[i], "--run") == 0;
  if (!run) return -1;
  // What the options leave out keeps these values: one sample a second, samples 0 for a continuous
  // run, starting at once.
  cmd = RunCommand{};
  cmd.secs = 1;
  cmd.trigger_type = kStartNow;
  bool seen[4] = {};
  const char* const names[4] = {"--run", "--interval", "--samples", "--start"};
  for (int i = 1; i < argc; ++i) {
    int opt = 0;
    while (opt < 4 && std::strcmp(argv[i], names[opt]) != 0) ++opt;
    if (opt == 4) return refuse(err, "unknown argument", argv[i]);
    if (seen[opt]) return refuse(err, "given twice", argv[i]);
    seen[opt] = true;
    if (i + 1 >= argc) return refuse(err, "needs a value", argv[i]);
    // The next argument is the value whatever it looks like: "--run --samples" names a file
    // "--samples". The increment keeps the loop from reading it as an option.
    const char* value = argv[++i];
    switch (opt) {
      case 0:
        // A length equal to the array's size is refused too, since the copy below includes the
        // terminating null.
        if (value[0] == '\0' || std::strlen(value) >= sizeof cmd.path)
          return refuse(err, "--run needs a file name", nullptr);
        std::memcpy(cmd.path, value, std::strlen(value) + 1);
        break;
      case 1:
        if (!read_interval(value, cmd))
          return refuse(err,
                        "--interval is H:M:S, hours 0-32000, minutes and seconds 0-59, not 0:0:0",
                        value);
        break;
      case 2:
        if (!read_number(value, 32000, cmd.samples))
          return refuse(err, "--samples is 0 (continuous) to 32000", value);
        break;
      default:
        if (!read_start(value, cmd))
          return refuse(err, "--start is now, value:V (V 0-255) or external", value);
        break;
    }
  }
  // The path is set by now: --run was found above, and as the value of one of the other options it
  // would have been refused.
  return 0;
}
