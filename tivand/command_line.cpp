/*
 * Reads the arguments from left to right into a CommandLine. Each one is offered to the reader of
 * load options and, if that does not know it, to the reader of requests; a reader answers that it
 * took the argument, that it is not its kind, or with the exit status to end on. The Argument they
 * share moves the loop's own index when it takes the next argument as a value. Whether a request
 * stands alone can be told only after the last argument, so that check comes at the end.
 */
#include "tivand/command_line.h"

#include <cstdio>

#include "tivand/card.h"
#include "tivand/metrics.h"

namespace tivand {

// The names and defaults here are plain text, so a change to an option or its default has to be
// repeated in it.
const char kUsage[] =
    "usage: tivand [--card CARD] [--trigger TRIGGER] [--range LO:HI] [--bits N|sN]\n"
    "              [--sysfs DIR] [--scan-interval SECS] [--max-age SECS]\n"
    "              [--replay-pace time|rows] [--metrics [ADDR:]PORT] [--foreground]\n"
    "       tivand --status\n"
    "       tivand --set-trigger on|off|cycle\n"
    "       tivand --unload\n"
    "       tivand --help | --version\n"
    "Loads the TIVAN driver (the simulated card by default) and serves the programs\n"
    "until unloaded. CARD: sim, fixed:V, fixed:V0,...,V15, iio:SRC,SRC,... (Linux IIO\n"
    "ADCs: SRC is DEV, DEV/voltageY, DEV/voltageY-voltageZ or DEV/voltageY_NAME, each\n"
    "with @LO:HI for a range of its own; DEV a bus device such as spi0.0 or 1-0048, a\n"
    "label, a device-tree node, a name or iio:deviceN) or replay:FILE (a log file\n"
    "played back). TRIGGER: on, off, cycle (on 1 s in 10),\n"
    "gpio:CHIP:LINE[:active-low][:pull-up|:pull-down|:bias-off] or\n"
    "file:PATH[:active-low]. --range maps LO..HI volts onto 0-255 (iio; default: each\n"
    "channel's full scale); --bits gives the resolution, unsigned N or signed sN, in\n"
    "place of the channels' own. An iio card is read in the background, a worker per\n"
    "device: --scan-interval (default 0.1 s) spaces its scans, --max-age (default\n"
    "2 s) is the oldest reading served. The trigger input cycles on the sim card and\n"
    "is off on the others unless --trigger says otherwise. --metrics serves the\n"
    "driver's health and live values to Prometheus at http://ADDR:PORT/metrics (ADDR:\n"
    "127.0.0.1 unless given).\n";

namespace {

// What an argument's reader says: taken (read on), not one of its kind, or
// else the status to end with.
constexpr int kTaken = -1;
// Both codes are negative, which keeps them apart from the exit statuses 0 and 2.
constexpr int kNotMine = -2;

// Returns the exit status, so that a caller can report and return in one statement.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "tivand: %s (see tivand --help)\n", text.c_str());
  return 2;
}

// One argument: "--name=value" taken apart, or a name whose value, where it
// has one, is the next argument.
class Argument {
 public:
  Argument(int argc, char** argv, int* i) : name(argv[*i]), argc_(argc), argv_(argv), i_(i) {
    // The first "=" splits, so "--card=replay:a=b" keeps "replay:a=b" as its value. The value is
    // cut out before the name is shortened, as both come from the same string. "--card=" counts as
    // having a value, an empty one, and does not reach for the next argument.
    if (size_t eq = name.find('='); name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value_ = true;
    }
  }
  // The value, from the argument itself or the one after it; false when
  // there is none.
  bool take_value() {
    if (has_value_) return true;
    if (*i_ + 1 >= argc_) return false;
    // Moves the loop's index, so the value is not read again as an argument. It is taken whatever
    // it looks like: "--card --status" makes "--status" the card. Call this once per argument,
    // since a second call would take one more.
    value = argv_[++*i_];
    return true;
  }

  std::string name;
  std::string value;

 private:
  int argc_;
  char** argv_;
  int* i_;
  bool has_value_ = false;
};

// The options of loading: --foreground, the card's, --metrics.
int read_load_option(Argument& a, CommandLine* cl) {
  if (a.name == "--foreground") {
    cl->foreground = true;
  } else if (is_card_option(a.name)) {
    if (!a.take_value()) return usage_error(a.name + " needs a value");
    std::string why;
    if (!parse_card_option(a.name, a.value, &cl->card_options, &why)) {
      std::fprintf(stderr, "tivand: %s\n", why.c_str());
      return 2;
    }
  } else if (a.name == "--metrics") {
    if (!a.take_value()) return usage_error(a.name + " needs [ADDR:]PORT");
    std::string why;
    if (!parse_metrics_address(a.value, &cl->metrics_address, &why)) return usage_error(why);
  } else {
    return kNotMine;
  }
  return kTaken;
}

// The requests to a loaded driver: --set-trigger, --status, --unload.
int read_request(Argument& a, CommandLine* cl) {
  if (a.name == "--set-trigger") {
    if (!a.take_value()) return usage_error(a.name + " needs on, off or cycle");
    // Parsed only to refuse a bad word before a driver is asked; what is kept is the text.
    TriggerMode mode;
    if (!parse_trigger(a.value, &mode))
      return usage_error("bad " + a.name + " \"" + a.value + "\" (use on, off or cycle)");
    cl->trigger_text = a.value;
    cl->op = CommandLine::Op::kSetTrigger;
  } else if (a.name == "--status") {
    cl->op = CommandLine::Op::kStatus;
  } else if (a.name == "--unload") {
    cl->op = CommandLine::Op::kUnload;
  } else {
    return kNotMine;
  }
  return kTaken;
}

}  // namespace

int parse_command_line(int argc, char** argv, CommandLine* cl) {
  // A count and not a flag, because each request overwrites cl->op: two of them, even the same one
  // twice, are refused at the end.
  int requests = 0;
  bool load_options = false;
  for (int i = 1; i < argc; ++i) {
    Argument a(argc, argv, &i);
    // Ends the reading at once, so "--status --help" prints the usage and a later bad argument
    // goes unseen.
    if (a.name == "--help" || a.name == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    int status = read_load_option(a, cl);
    if (status == kTaken) {
      load_options = true;
      continue;
    }
    // The request reader runs only if the load reader passed the argument by; an error status from
    // either one falls through to the return below.
    if (status == kNotMine && (status = read_request(a, cl)) == kTaken) {
      ++requests;
      continue;
    }
    // No reader has taken a value by now, so i still points at this argument and it is quoted
    // whole, "=value" included.
    if (status == kNotMine) return usage_error("unknown argument \"" + std::string(argv[i]) + "\"");
    return status;
  }
  if (requests > 1 || (requests == 1 && load_options))
    return usage_error("--status, --set-trigger and --unload go alone");
  return -1;
}

}  // namespace tivand
