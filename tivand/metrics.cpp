/*
 * Publishes the driver's counts and the card's channel states as Prometheus samples over HTTP.
 * start brings up the listener, creates the metric families and then hands their registry to the
 * exposer; from there update copies fresh figures into the samples, and scrapes read what it last
 * stored. The Impl owns the listener and the registry, so the raw pointers to families and samples
 * are good only while it lives. Counters are present from the start, while a channel's gauges come
 * and go with its values.
 */
#include "tivand/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include "contract/program_args.h"
#include "tivand/parse.h"

namespace tivand {

namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;

// A counter kept equal to a count the driver keeps itself.
struct Mirrored {
  Counter* counter = nullptr;
  uint64_t seen = 0;
  // A Prometheus counter can only be added to, so the difference goes in: seen 5 and now 8 adds 3.
  // A count that went back, say to 2, adds nothing, which also avoids an unsigned wrap, and
  // counting goes on from 2.
  void set(uint64_t now) {
    if (now > seen) counter->Increment(static_cast<double>(now - seen));
    seen = now;
  }
};

std::string channel_label(int k) {
  return std::to_string(k);
}

}  // namespace

bool parse_metrics_address(const std::string& text, std::string* address, std::string* why) {
  std::string host = "127.0.0.1", port = text;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find("]:");
    if (close == std::string::npos) {
      *why = "bad --metrics \"" + text + "\" (use [ADDR:]PORT, an IPv6 address as [::1]:PORT)";
      return false;
    }
    host = text.substr(0, close + 1);
    port = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // With the split at the last colon, ::1:9101 would leave ::1 as host; an IPv6 address without
    // brackets is refused, as is an empty host in :9101.
    if (host.empty() || host.find(':') != std::string::npos) {
      *why = "bad --metrics \"" + text + "\" (use [ADDR:]PORT, an IPv6 address as [::1]:PORT)";
      return false;
    }
  }
  int p = 0;
  // Five digits still allow 99999, hence the range check; 0 is refused too.
  if (!parse_digits(port, 5, &p) || p < 1 || p > 65535) {
    *why = "bad --metrics port \"" + port + "\" (1-65535)";
    return false;
  }
  *address = host + ":" + std::to_string(p);
  return true;
}

// Several workers, and a limit on how long one request may take to arrive
// or go out: a slow or stalled client holds one worker for a while, never
// the scrapes.
constexpr const char* kWorkers = "4";
constexpr const char* kRequestTimeoutMs = "2000";

struct Metrics::Impl {
  // The exposer takes its options as a flat list of names, each followed by its value, all as
  // strings. It starts listening in its constructor, so a failure throws from here.
  explicit Impl(const std::string& address)
      : exposer(std::vector<std::string>{"listening_ports", address, "num_threads", kWorkers,
                                         "request_timeout_ms", kRequestTimeoutMs}) {}
  void add_gauges();
  void add_counters();

  prometheus::Exposer exposer;
  // The exposer holds only a weak reference to what it collects from; this pointer keeps the
  // registry alive for scrapes.
  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  Family<Gauge>* reading = nullptr;
  Family<Gauge>* volts = nullptr;
  Family<Gauge>* scan = nullptr;
  Family<Gauge>* age = nullptr;
  Family<Gauge>* max_age = nullptr;
  Gauge* up = nullptr;
  Family<Gauge>* build_info = nullptr;
  bool build_info_set = false;
  Gauge* clients = nullptr;
  Gauge* trigger = nullptr;
  // Per channel, null while the family has no sample for it; set_or_remove keeps pointer and
  // sample in step.
  Gauge* readings[16] = {};
  Gauge* channel_volts[16] = {};
  Gauge* scan_seconds[16] = {};
  Gauge* age_seconds[16] = {};
  Gauge* max_age_seconds[16] = {};
  Mirrored calls, bad_frames, bad_channels, no_reading, no_trigger;
  Mirrored read_errors[16], disappearances[16];
};

Metrics::Metrics(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Metrics::~Metrics() = default;

namespace {

// The registry owns the family returned, so its address may be kept as long as the registry lives.
Family<Gauge>& gauges(prometheus::Registry& r, const char* name, const char* help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(r);
}

Family<Counter>& counters(prometheus::Registry& r, const char* name, const char* help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(r);
}

}  // namespace

// The driver's own gauges, and the families of the channels' ones.
void Metrics::Impl::add_gauges() {
  prometheus::Registry& r = *registry;
  // Adding an empty label set creates the one sample at once; it reads 0 until the first update.
  up = &gauges(r, "tivan_up",
               "1 while the driver serves and the card gives a reading of some channel")
            .Add({});
  build_info =
      &gauges(r, "tivan_build_info", "1, labelled with the suite's version and the card served");
  clients = &gauges(r, "tivan_clients", "Connected programs (register-call connections)").Add({});
  trigger =
      &gauges(r, "tivan_trigger", "The trigger input: 1 on, 0 off, NaN when it cannot be read")
           .Add({});
  // From here on only families are made: their samples wait for a known value in update.
  reading = &gauges(r, "tivan_reading",
                    "The latest 8-bit reading, per card channel: the card's own where it reads "
                    "in the background, else the latest served; none while it is not fresh");
  volts = &gauges(r, "tivan_volts",
                  "The latest reading in volts, where the channel's scale is known; none while it "
                  "is not fresh");
  scan = &gauges(r, "tivan_scan_seconds",
                 "The time of one scan of the channel's device, where it is read in the "
                 "background");
  age = &gauges(r, "tivan_reading_age_seconds",
                "The age of the channel's latest good reading, where it is read in the "
                "background");
  max_age = &gauges(r, "tivan_max_age_seconds",
                    "The age beyond which the channel's readings are refused (--max-age); a "
                    "scan longer than it leaves the channel stale between scans");
}

// The counters, kept equal to the driver's counts.
void Metrics::Impl::add_counters() {
  prometheus::Registry& r = *registry;
  calls.counter =
      &counters(r, "tivan_calls_total", "Register calls answered, refused ones included").Add({});
  bad_frames.counter =
      &counters(r, "tivan_bad_frames_total", "Requests that were not one 16-byte frame").Add({});
  // One family split by a reason label, so the reasons can be summed or told apart in a query.
  auto& refused =
      counters(r, "tivan_refused_calls_total", "Calls answered with the carry flag, by reason");
  bad_channels.counter = &refused.Add({{"reason", "bad_channel"}});
  no_reading.counter = &refused.Add({{"reason", "no_reading"}});
  no_trigger.counter = &refused.Add({{"reason", "no_trigger"}});
  auto& errors = counters(r, "tivan_read_errors_total",
                          "Reads the card gave no reading for, per card channel");
  auto& gone = counters(r, "tivan_disappearances_total",
                        "Times the channel's device went away, per card channel");
  // Created for all 16 channels up front, so a channel without errors shows 0 rather than no
  // sample.
  for (int k = 0; k < 16; ++k) {
    read_errors[k].counter = &errors.Add({{"channel", channel_label(k)}});
    disappearances[k].counter = &gone.Add({{"channel", channel_label(k)}});
  }
}

std::unique_ptr<Metrics> Metrics::start(const std::string& address, std::string* why) {
  std::unique_ptr<Impl> m;
  try {
    // The only step guarded: a port already in use, for one, ends in *why and a null result.
    m = std::make_unique<Impl>(address);
  } catch (const std::exception& e) {
    *why = "cannot serve metrics at " + address + ": " + e.what();
    return nullptr;
  }
  m->add_gauges();
  m->add_counters();
  // Comes after both add calls, so a scrape finds the whole set of families or none of them.
  m->exposer.RegisterCollectable(m->registry);
  // The constructor is private, which make_unique could not reach.
  return std::unique_ptr<Metrics>(new Metrics(std::move(m)));
}

namespace {

// A channel's gauge of the family: there while the value is known, gone
// (no sample) while it is not.
void set_or_remove(Family<Gauge>* family, Gauge** gauge, int channel,
                   const std::optional<double>& value) {
  if (!value) {
    // Remove destroys the gauge, so the pointer has to be cleared with it; a value that comes back
    // gets a new sample.
    if (*gauge) family->Remove(*gauge);
    *gauge = nullptr;
    return;
  }
  if (!*gauge) *gauge = &family->Add({{"channel", channel_label(channel)}});
  (*gauge)->Set(*value);
}

}  // namespace

void Metrics::stop() {
  // Takes the exposer down with the Impl; the null pointer left behind is what update tests.
  impl_.reset();
}

void Metrics::update(Card& card, const CallCounters& counters, const LoopFigures& loop,
                     int64_t now_us) {
  if (!impl_) return;
  Impl& m = *impl_;
  // Set once, since another Add with a changed card description would leave a second sample beside
  // the first.
  if (!m.build_info_set) {
    m.build_info->Add({{"version", contract::suite_version()}, {"card", card.describe()}}).Set(1);
    m.build_info_set = true;
  }
  m.clients->Set(static_cast<double>(loop.clients));
  const std::optional<bool> on = card.look_trigger(now_us);
  // NaN keeps an unreadable trigger apart from one that is off.
  m.trigger->Set(on ? (*on ? 1.0 : 0.0) : std::numeric_limits<double>::quiet_NaN());
  m.calls.set(counters.calls);
  m.bad_frames.set(counters.bad_frames);
  m.bad_channels.set(counters.bad_channels);
  m.no_reading.set(counters.no_reading);
  m.no_trigger.set(counters.no_trigger);
  // Up unless the card reads its channels in the background and has a
  // fresh reading of none of them (every device gone or failing); told
  // before the channels, so that a scrape meanwhile finds it as they are.
  ChannelHealth health[16];
  bool acquired = false, fresh = false;
  for (int k = 0; k < 16; ++k) {
    // Asked once per channel and kept for the second loop, so tivan_up and the channels' gauges
    // rest on the same answers.
    health[k] = card.channel_health(k);
    acquired = acquired || health[k].acquired;
    fresh = fresh || health[k].reading;
  }
  // With no channel acquired this is 1; with three acquired it is 1 if at least one has a reading,
  // and 0 if none has.
  m.up->Set(!acquired || fresh ? 1 : 0);
  for (int k = 0; k < 16; ++k) {
    const ChannelHealth& h = health[k];
    // The card's own latest reading where it reads in the background, else
    // the latest one served.
    std::optional<double> reading;
    // An acquired channel without a fresh reading gets no sample, even if an older value was
    // served; a negative last_reading counts as none.
    if (h.reading)
      reading = *h.reading;
    else if (!h.acquired && counters.last_reading[k] >= 0)
      reading = counters.last_reading[k];
    set_or_remove(m.reading, &m.readings[k], k, reading);
    m.read_errors[k].set(h.read_errors);
    m.disappearances[k].set(h.disappearances);
    // Each figure is withdrawn on its own: a channel of unknown scale can lack volts and still
    // show its reading.
    set_or_remove(m.volts, &m.channel_volts[k], k, h.volts);
    set_or_remove(m.scan, &m.scan_seconds[k], k, h.scan_seconds);
    set_or_remove(m.age, &m.age_seconds[k], k, h.age_seconds);
    set_or_remove(m.max_age, &m.max_age_seconds[k], k, h.max_age_seconds);
  }
}

}  // namespace tivand
