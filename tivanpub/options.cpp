/*
 * Turns the command line into Options, or into one message saying what is wrong. parse_options()
 * walks the arguments and read_argument() splits each into name and value, then passes it to the
 * broker reader, the publishing reader or the reader for flags and the file. Results gather in a
 * local Options that is copied out only when everything holds together. The default topic and
 * client id are built by separate functions that parse_options() does not call, so an unset one
 * stays as Options initialises it.
 */
#include "tivanpub/options.h"

#include <cctype>
#include <cstdint>

#include "contract/digits.h"

namespace tivanpub {

const char kUsage[] =
    "Usage: tivanpub [--broker URL] [--topic TOPIC] [--client-id ID] [--cafile FILE]\n"
    "                [--password-file FILE] [--qos 0|1|2] [--range LO:HI[,...]]\n"
    "                [--window N] [--ack-timeout SECONDS] [--metrics-file FILE.prom]\n"
    "                [--from-start] FILE|FOLDER|PATTERN\n"
    "       tivanpub --help | --version\n"
    "\n"
    "Follows a tivanlog log file and publishes each row, once and in order, to an\n"
    "MQTT 5 broker as JSON. URL: mqtt://[user@]HOST[:PORT] (default\n"
    "mqtt://localhost:1883) or mqtts://... (TLS; --cafile, else the system's CAs).\n"
    "The password comes from --password-file or TIVANPUB_PASSWORD. TOPIC defaults\n"
    "to tivan/HOSTNAME/FILE-STEM; TOPIC/status says online or offline (retained).\n"
    "ID (default tivanpub-HOSTNAME-TOPIC) is the same on every connection. Up to N\n"
    "rows (default 100) are in flight; a broker that refuses one (reason code 0x80\n"
    "or above) is told, and the row sent again later; one not answered within\n"
    "SECONDS (default 30) is sent again on a new connection. Consumers drop the\n"
    "repeats by (run, row). Given a FOLDER or a PATTERN (\"logs/*.dta\"), tivanpub\n"
    "follows the newest file of this user's there, moving on when a newer one\n"
    "appears, and waits while there is none. --metrics-file keeps tivanpub's own\n"
    "health (rows published, backlog, last acknowledgement) in a file for\n"
    "node_exporter's textfile collector.\n"
    "--range gives the channels' spans in volts (LO:HI per channel from 0, the last\n"
    "for the rest), else the file's user.tivan.range attribute. --from-start\n"
    "publishes the rows already in the file first. The last row the broker\n"
    "acknowledged is kept under $XDG_STATE_HOME/tivan, so a restart resumes after it.\n"
    "Exit status: 0 ended by SIGTERM or Ctrl-C, 1 a file or setting that cannot\n"
    "be used, 2 a bad command line.\n";

// An IPv6 address is bracketed so that its colons cannot be confused with the port's: "::1" and
// 1883 give "[::1]:1883".
std::string BrokerAddress::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

// *out changes only on success, so a refused value leaves the option as it was.
bool parse_int(const std::string& s, int lo, int hi, int* out) {
  int v = 0;
  if (!contract::parse_digits(s, 9, &v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

namespace {

// HOST[:PORT] or [IPv6][:PORT] into b->host and *port (empty when not
// given; "x", refused later, for an empty one); false when the brackets
// are wrong.
bool split_host_port(const std::string& rest, BrokerAddress* b, std::string* port) {
  if (rest.empty() || rest[0] != '[') {
    // Without brackets the first colon ends the host, so a bare "::1" gives an empty host, which
    // parse_broker() refuses. An IPv6 address needs its brackets.
    const size_t colon = rest.find(':');
    b->host = rest.substr(0, colon);
    if (colon != std::string::npos)
      *port = rest.substr(colon + 1).empty() ? "x" : rest.substr(colon + 1);
    return true;
  }
  const size_t close = rest.find(']');
  if (close == std::string::npos) return false;
  // "[::1]:1884" gives the host "::1" and the port "1884"; "[::1]" leaves *port empty, and the
  // scheme's default port stays.
  b->host = rest.substr(1, close - 1);
  const std::string after = rest.substr(close + 1);
  if (after.empty()) return true;
  // Only a port may follow the bracket, so "[::1]9" is refused.
  if (after[0] != ':') return false;
  *port = after.size() > 1 ? after.substr(1) : std::string(1, 'x');
  return true;
}

}  // namespace

// Peels the URL from the outside in: scheme, one trailing slash, user, then host and port. The
// parts gather in b, so *out is untouched on failure.
bool parse_broker(const std::string& url, BrokerAddress* out, std::string* why) {
  BrokerAddress b;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    b.tls = true;
    // Set before the port is read, so that a port in the URL still wins over this default.
    b.port = 8883;
  } else {
    *why = "bad --broker \"" + url + "\" (use mqtt://[user@]HOST[:PORT] or mqtts://...)";
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (const size_t at = rest.rfind('@'); at != std::string::npos) {
    b.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (b.user.empty() || b.user.find(':') != std::string::npos) {
      *why = "bad --broker \"" + url +
             "\": the user only (the password comes from --password-file or TIVANPUB_PASSWORD)";
      return false;
    }
  }
  std::string port;
  if (!split_host_port(rest, &b, &port)) {
    // The split fails in two ways: "[::1" has no closing bracket and gets the extra hint, while
    // "[::1]x" has stray text after it and does not.
    const bool unclosed = rest.find(']') == std::string::npos;
    *why = "bad --broker \"" + url + "\"" + (unclosed ? ": no ] after the IPv6 address" : "");
    return false;
  }
  if (b.host.empty() || b.host.find_first_of("/?# ") != std::string::npos) {
    *why = "bad --broker \"" + url + "\": no host";
    return false;
  }
  if (!port.empty()) {
    int p;
    if (!parse_int(port, 1, 65535, &p)) {
      *why = "bad --broker \"" + url + "\": the port must be 1-65535";
      return false;
    }
    b.port = p;
  }
  *out = b;
  return true;
}

// The shared parser gets a bare pointer and cannot see the array's size, so Spans must have room
// for as many values as it writes. The local copy keeps *out unchanged when the text is bad.
bool parse_spans(const std::string& text, Spans* out, std::string* why) {
  Spans spans;
  if (!contract::parse_spans(text, spans.data())) {
    *why = "\"" + text + "\" is not 1 to 16 spans LO:HI (volts, LO below HI) separated by commas";
    return false;
  }
  *out = spans;
  return true;
}

std::string default_topic(const std::string& host, const std::string& file) {
  // "/logs/run.1.dta" gives "run.1", since only the last extension is cut. A name whose only dot
  // comes first, such as ".dta", is kept whole rather than becoming empty.
  std::string stem = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  // Each part must be exactly one topic level: a slash would add a level and + or # would be a
  // wildcard, so "a/b" becomes "a_b". An empty part becomes "_". Bytes from 0x80 up pass
  // unchanged, and UTF-8 is left to check_topic().
  auto clean = [](std::string s) {
    for (char& c : s)
      if (c == '+' || c == '#' || c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        c = '_';
    return s.empty() ? std::string("_") : s;
  };
  return "tivan/" + clean(host) + "/" + clean(stem);
}

namespace {

// The length of the UTF-8 sequence at s[i] (well formed, shortest form, no
// surrogate, at most U+10FFFF) and its code point; 0 when there is none.
size_t utf8_at(const std::string& s, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The leading bits give the length: 110 means 2 bytes, 1110 means 3, 11110 means 4. A
  // continuation byte (10) in first place matches none of them and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the string is refused before its missing bytes are read.
  if (n == 0 || i + n > s.size()) return 0;
  // The shift leaves the lead byte's payload bits, 0x1f for two bytes. So 0xC3 0xA9 starts as 3,
  // and the loop makes it (3 << 6) | 0x29 = 0xE9.
  uint32_t v = n == 1 ? c : c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3f);
  }
  // Indexed by length: the smallest code point that needs that many bytes. 0xC0 0x80 decodes to 0,
  // below 0x80, and is refused as an overlong form.
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[n] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  *cp = v;
  return n;
}

}  // namespace

// Serves --client-id too, whose reader replaces the message with its own. Positions in the
// messages count bytes from 1, not characters.
bool check_topic(const std::string& topic, std::string* why) {
  const std::string shown = "--topic \"" + topic + "\"";
  // TOPIC/status too must fit MQTT's two-byte length.
  if (topic.empty() || topic.size() > 65535 - 7) {
    *why = "bad --topic: empty or longer than 65528 bytes";
    return false;
  }
  if (topic[0] == '$') {
    *why = "bad " + shown + ": topics that begin with $ are the broker's own";
    return false;
  }
  for (size_t i = 0; i < topic.size();) {
    uint32_t cp = 0;
    const size_t n = utf8_at(topic, i, &cp);
    if (n == 0) {
      *why = "bad --topic: not valid UTF-8 at byte " + std::to_string(i + 1);
      return false;
    }
    // Covers DEL and the controls from 0x80 to 0x9f. The latter take two bytes in UTF-8, so the
    // test needs the decoded code point; looking at single bytes would refuse parts of ordinary
    // letters.
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
      *why = "bad --topic: a control character at byte " + std::to_string(i + 1);
      return false;
    }
    if (cp == '+' || cp == '#') {
      *why = "bad " + shown + ": + and # are wildcards, for subscribers only";
      return false;
    }
    i += n;
  }
  return true;
}

// Works byte by byte and keeps slashes, so the topic "tivan/h/run 1" on host h gives
// "tivanpub-h-tivan/h/run_1".
std::string default_client_id(const std::string& host, const std::string& topic) {
  std::string id = "tivanpub-" + host + "-" + topic;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' &&
        c != '/')
      c = '_';
  return id;
}

namespace {

// Must name every option the two value readers know. One missing here would be reported as
// unknown; one listed here that neither reader takes would fail with an empty message.
bool takes_value(const std::string& a) {
  return a == "--broker" || a == "--topic" || a == "--cafile" || a == "--password-file" ||
         a == "--qos" || a == "--range" || a == "--client-id" || a == "--window" ||
         a == "--ack-timeout" || a == "--metrics-file";
}

// What an option's reader says: taken, not one of its options, or wrong
// (with *why).
enum class Read { kTaken, kNotMine, kWrong };

// The broker, the names used there and the credentials' sources.
Read read_broker_option(const std::string& a, const std::string& value, Options* o,
                        std::string* why) {
  // An option given twice takes its last value. A second --broker replaces the whole address,
  // including the user and port of the first.
  if (a == "--broker") {
    if (!parse_broker(value, &o->broker, why)) return Read::kWrong;
  } else if (a == "--topic") {
    if (!check_topic(value, why)) return Read::kWrong;
    o->topic = value;
  } else if (a == "--client-id") {
    // The same rules as a topic's keep it printable in the broker's log.
    if (!check_topic(value, why)) {
      *why = "bad --client-id \"" + value + "\" (UTF-8, no control characters, + or #)";
      return Read::kWrong;
    }
    o->client_id = value;
  } else if (a == "--cafile") {
    // Just the name is stored; main() checks the file later. An empty value acts as if the option
    // were not given.
    o->cafile = value;
  } else if (a == "--password-file") {
    o->password_file = value;
  } else {
    return Read::kNotMine;
  }
  return Read::kTaken;
}

// How the rows are published: QoS, window, acknowledgement timeout, spans,
// and where the health goes.
Read read_publishing_option(const std::string& a, const std::string& value, Options* o,
                            std::string* why) {
  // The message doubles as the verdict: still empty at the end means the value was taken. Text
  // left from before would make a good value look wrong.
  why->clear();
  if (a == "--qos") {
    if (!parse_int(value, 0, 2, &o->qos)) *why = "bad --qos \"" + value + "\" (0, 1 or 2)";
  } else if (a == "--window") {
    // Below the 65535 message ids, so that a late answer is never taken
    // for a row sent since.
    if (!parse_int(value, 1, 10000, &o->window))
      *why = "bad --window \"" + value + "\" (1-10000 rows)";
  } else if (a == "--ack-timeout") {
    if (!parse_int(value, 1, 3600, &o->ack_timeout_s))
      *why = "bad --ack-timeout \"" + value + "\" (1-3600 seconds)";
  } else if (a == "--metrics-file") {
    if (value.empty() || value.back() == '/')
      *why = "bad --metrics-file \"" + value + "\" (a file, DIR/NAME.prom)";
    else
      o->metrics_file = value;
  } else if (a == "--range") {
    // Parsed into a local first, so a bad list leaves o->range alone; parse_spans() supplies the
    // detail that the prefix is put before.
    Spans s;
    if (parse_spans(value, &s, why))
      o->range = s;
    else
      *why = "bad --range: " + *why;
  } else {
    return Read::kNotMine;
  }
  return why->empty() ? Read::kTaken : Read::kWrong;
}

// An option that stands without a value, or the file; false with *why.
bool read_flag_or_file(const std::string& a, Options* o, bool* have_file, std::string* why) {
  // As above, an empty message means success. A lone "-" is taken as a file name, while a file
  // whose name begins with a dash has to be written like "./-a.dta".
  why->clear();
  // main() offers these to answer_help_or_version() first, so they arrive here only when that call
  // declined them.
  if (a == "--help" || a == "--version") {
    *why = a + " goes alone";
  } else if (a == "--from-start") {
    o->from_start = true;
  } else if (a.size() > 1 && a[0] == '-') {
    *why = "unknown option \"" + a + "\"";
  } else if (*have_file) {
    *why = "one FILE only (got \"" + o->file + "\" and \"" + a + "\")";
  } else {
    // *have_file, not an empty o->file, records that a file was given, so even an empty argument
    // counts as the one file.
    o->file = a;
    *have_file = true;
  }
  return why->empty();
}

// One argument, "--name=value" taken apart, its value taken from the next
// argument where it needs one; false with *why.
bool read_argument(int argc, const char* const* argv, int* i, Options* o, bool* have_file,
                   std::string* why) {
  std::string a = argv[*i];
  std::string value;
  bool has_value = false;
  // Splits at the first =, so "--cafile=a=b" has the value "a=b". An argument without leading
  // dashes is not split, which keeps a file named "run=1.dta" whole.
  if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
    value = a.substr(eq + 1);
    a.resize(eq);
    has_value = true;
  }
  // Tested before takes_value(), which does not list it, so that the user learns where the
  // password belongs and does not just read "unknown option". The value is not repeated in the
  // message.
  if (a == "--password") {  // with or without a value
    *why =
        "the password is never given on the command line: use --password-file or "
        "TIVANPUB_PASSWORD";
    return false;
  }
  if (!takes_value(a)) {
    if (!has_value) return read_flag_or_file(argv[*i], o, have_file, why);
    *why = a + " takes no value";
    return false;
  }
  if (!has_value) {
    if (*i + 1 >= argc) {
      *why = a + " needs a value";
      return false;
    }
    // The next argument is taken whatever it looks like: "--cafile --qos" makes "--qos" the file.
    // Advancing *i moves the loop in parse_options() past the value.
    value = argv[++*i];
  }
  // The second reader is asked only when the first does not know the option; after kWrong it would
  // clear the message.
  Read r = read_broker_option(a, value, o, why);
  if (r == Read::kNotMine) r = read_publishing_option(a, value, o, why);
  return r == Read::kTaken;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options* out, std::string* why) {
  Options o;
  bool have_file = false;
  for (int i = 1; i < argc; ++i)
    if (!read_argument(argc, argv, &i, &o, &have_file, why)) return false;
  if (!have_file) {
    *why = "no FILE given";
    return false;
  }
  // Checked after all arguments are read, because --cafile may stand before the --broker it
  // belongs to.
  if (!o.cafile.empty() && !o.broker.tls) {
    *why = "--cafile is for an mqtts:// broker";
    return false;
  }
  *out = o;
  return true;
}

}  // namespace tivanpub
