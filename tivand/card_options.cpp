/*
 * Turns the card options, one name and value at a time, into a CardOptions, then builds the card
 * they describe. A table pairs each option name with the function that reads its value, and that
 * function judges the value by itself. Whether the options suit each other and the card is left to
 * make_card, as they may come in any order. make_card settles that before it opens a card, and
 * attaches a trigger source last. A failure comes back as false or null with its reason in *why.
 */
#include "tivand/card_options.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "tivand/acquisition.h"
#include "tivand/iio_card.h"
#include "tivand/parse.h"

namespace tivand {

namespace {

// With a start position of 0, rfind can match at the very beginning only, so the rest of the
// string is not searched.
bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The path from the working folder, unchanged where that cannot be had.
std::string absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  // The folding of "." and ".." works on the text alone, so the path need not exist and links are
  // not followed: "../b/./x" from /home/a gives /home/b/x.
  return ec ? path : p.lexically_normal().string();
}

}  // namespace

namespace {

// One option's value into the options; false with the reason.
using OptionParser = bool (*)(const std::string& value, CardOptions* o, std::string* why);

bool card_option(const std::string& value, CardOptions* o, std::string* why) {
  // Only emptiness is judged here; a card text of an unknown or malformed kind gets as far as
  // make_card.
  if (value.empty()) {
    *why = "--card needs a card (sim, fixed:V, iio:DEV or replay:FILE)";
    return false;
  }
  o->card = value;
  return true;
}

// A mode and a source displace each other, so at most one of the two is set and the last --trigger
// wins: "on" followed by "file:/x" leaves the source alone.
bool trigger_option(const std::string& value, CardOptions* o, std::string* why) {
  TriggerMode mode;
  if (parse_trigger(value, &mode)) {
    o->trigger = mode;
    o->trigger_source.reset();
    return true;
  }
  if (!is_trigger_source(value)) {
    *why = "bad --trigger \"" + value +
           "\" (use on, off or cycle, or gpio:CHIP:LINE[:active-low] or file:PATH[:active-low])";
    return false;
  }
  // Parsed into a local first, so that a bad source leaves an earlier --trigger as it was.
  TriggerSpec spec;
  if (!parse_trigger_source(value, &spec, why)) return false;
  o->trigger_source = spec;
  o->trigger.reset();
  return true;
}

bool range_option(const std::string& value, CardOptions* o, std::string* why) {
  IioRange range;
  if (!parse_range(value, &range, why)) {
    *why = "--range: " + *why;
    return false;
  }
  o->range = range;
  return true;
}

bool bits_option(const std::string& value, CardOptions* o, std::string* why) {
  if (!parse_bits(value, &o->bits)) {
    *why = "bad --bits \"" + value +
           "\" (the ADC's resolution: N unsigned, 1 to 32, or sN signed, e.g. 10 or s12)";
    return false;
  }
  return true;
}

bool sysfs_option(const std::string& value, CardOptions* o, std::string* why) {
  struct stat st;
  // stat follows links, so a link to a folder will do. Whether the folder holds any IIO devices is
  // not looked at here.
  if (value.empty() || stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "bad --sysfs \"" + value + "\" (a folder holding bus/iio/devices, /sys by default)";
    return false;
  }
  o->sysfs = value;
  return true;
}

bool pace_option(const std::string& value, CardOptions* o, std::string* why) {
  // Left unset when the option is absent, which lets make_card tell a pace that was asked for from
  // the default one.
  ReplayPace pace;
  if (!parse_replay_pace(value, &pace)) {
    *why = "bad --replay-pace \"" + value +
           "\" (use time: the row of the current time of day, or rows: the next row each second)";
    return false;
  }
  o->pace = pace;
  return true;
}

// Microseconds as seconds: "0.1", "2".
std::string seconds_text(int64_t us) {
  char buf[32];
  // %g drops trailing zeros, so 100000 gives "0.1" and 2000000 gives "2".
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(us) / 1e6);
  return buf;
}

// Seconds as people write them: digits with at most one decimal point
// ("2", "0.1", ".5", "3."); no sign, exponent, hexadecimal or white space.
bool parse_plain_seconds(const std::string& text, double* secs) {
  size_t digits = 0, points = 0;
  for (const char c : text) {
    if (c == '.')
      ++points;
    else if (c >= '0' && c <= '9')
      ++digits;
    else
      return false;
  }
  // A lone "." has no digit and "1.2.3" has two points, so both end here without reaching
  // parse_number.
  return digits > 0 && points <= 1 && parse_number(text, secs);
}

// --scan-interval and --max-age, in seconds.
bool seconds_option(const std::string& name, const std::string& value, bool zero_too,
                    std::optional<int64_t>* us, std::string* why) {
  // Adding a half and cutting off rounds to the nearest microsecond: 0.1 becomes 100000. Where
  // zero is barred, 0.0000004 comes to 0.9, below 1, and is refused, while 0.0000006 comes to 1.1
  // and is kept as 1.
  double secs;
  // Kept in whole microseconds: a limit that rounds to none is none.
  if (!parse_plain_seconds(value, &secs) || secs > 3600 || (!zero_too && secs * 1e6 + 0.5 < 1)) {
    *why = "bad " + name + " \"" + value + "\" (" +
           (zero_too ? "seconds between scan starts, 0 to 3600, e.g. 0.1; 0 scans continuously"
                     : "seconds, above 0 and up to 3600, e.g. 2") +
           ")";
    return false;
  }
  *us = static_cast<int64_t>(secs * 1e6 + 0.5);
  return true;
}

bool scan_interval_option(const std::string& value, CardOptions* o, std::string* why) {
  return seconds_option("--scan-interval", value, true, &o->scan_interval_us, why);
}

bool max_age_option(const std::string& value, CardOptions* o, std::string* why) {
  // Zero could not pass later either: make_card wants the age above the scan interval, which is
  // itself 0 or more.
  return seconds_option("--max-age", value, false, &o->max_age_us, why);
}

struct Option {
  const char* name;
  OptionParser parse;
};
// Both is_card_option and parse_card_option go by this table, so a new option needs its row here
// to be known at all.
constexpr Option kOptions[] = {
    {"--card", card_option},
    {"--trigger", trigger_option},
    {"--range", range_option},
    {"--bits", bits_option},
    {"--sysfs", sysfs_option},
    {"--replay-pace", pace_option},
    {"--scan-interval", scan_interval_option},
    {"--max-age", max_age_option},
};

const Option* find_option(const std::string& name) {
  for (const Option& option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

}  // namespace

bool is_card_option(const std::string& name) {
  return find_option(name) != nullptr;
}

bool parse_card_option(const std::string& name, const std::string& value, CardOptions* o,
                       std::string* why) {
  const Option* option = find_option(name);
  // read_load_option asks is_card_option first, so it does not come here with an unknown name.
  if (option == nullptr) {
    *why = "unknown card option " + name;
    return false;
  }
  return option->parse(value, o, why);
}

std::unique_ptr<Card> make_card(const CardOptions& o, std::string* why) {
  const bool iio = starts_with(o.card, "iio:");
  const bool replay = starts_with(o.card, "replay:");
  // An option counts as given when its optional is set, even to 0, when bits.bits is not 0, or
  // when sysfs differs from its default. The reason names the first one in the order below: --bits
  // and --max-age on a sim card report --bits.
  if (!iio && (o.range || o.bits.bits || o.sysfs != "/sys" || o.scan_interval_us || o.max_age_us)) {
    *why = std::string(o.range              ? "--range"
                       : o.bits.bits        ? "--bits"
                       : o.sysfs != "/sys"  ? "--sysfs"
                       : o.scan_interval_us ? "--scan-interval"
                                            : "--max-age") +
           " applies to an iio: card only, not to " + o.card;
    return nullptr;
  }
  if (!replay && o.pace) {
    *why = "--replay-pace applies to a replay: card only, not to " + o.card;
    return nullptr;
  }
  // Serves the iio and replay cards, which start with the trigger off. The last branch passes the
  // optional on as it is, so that an unset trigger can still be told from "off" there.
  const TriggerMode trigger = o.trigger.value_or(TriggerMode::kOff);
  std::unique_ptr<Card> card;
  if (iio) {
    IioOptions io;
    io.sysfs = absolute(o.sysfs);
    io.range = o.range;
    io.bits = o.bits;
    AcquisitionOptions acquisition;
    // Values not given keep the defaults of AcquisitionOptions, and the check below compares what
    // results. With the 2 s maximum age the usage text states, --scan-interval 3 alone is refused.
    if (o.scan_interval_us) acquisition.scan_interval_us = *o.scan_interval_us;
    if (o.max_age_us) acquisition.max_age_us = *o.max_age_us;
    // Every reading would be too old before the next scan came.
    if (acquisition.max_age_us <= acquisition.scan_interval_us) {
      *why = "--max-age (" + seconds_text(acquisition.max_age_us) +
             " s) must be longer than --scan-interval (" +
             seconds_text(acquisition.scan_interval_us) + " s)";
      return nullptr;
    }
    card = open_acquiring_iio(o.card.substr(4), io, trigger, acquisition, why);
  } else if (replay) {
    // 7 is the length of "replay:", so this size means that nothing follows the prefix.
    if (o.card.size() == 7) {
      *why = "card replay: names no file (use replay:FILE, a log file of 90-byte rows)";
      return nullptr;
    }
    card = ReplayCard::open(absolute(o.card.substr(7)), o.pace.value_or(ReplayPace::kTimeOfDay),
                            trigger, why);
  } else {
    // Another overload, taking the card's text, and not a call of this function again.
    card = make_card(o.card, o.trigger, why);
  }
  if (!card) return nullptr;
  if (o.trigger_source) {
    // A copy, since the options are const and a file's path is made absolute. If the source cannot
    // be made, the card already opened is released on return.
    TriggerSpec spec = *o.trigger_source;
    if (spec.kind == TriggerSpec::kFile) spec.path = absolute(spec.path);
    auto source = make_trigger_source(spec, why);
    if (!source) return nullptr;
    card->attach_trigger(std::move(source));
  }
  return card;
}

}  // namespace tivand
