#include "tivand/acquisition.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "contract/local_time.h"
#include "contract/mono_clock.h"

namespace tivand {

namespace {

using contract::mono_us;

// A span as its size asks: "850 us", "17.3 ms", "1.04 s".
std::string span(int64_t us) {
  char buf[32];
  if (us < 1000)
    std::snprintf(buf, sizeof buf, "%lld us", static_cast<long long>(us));
  else if (us < 1000000)
    std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(us) / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2f s", static_cast<double>(us) / 1e6);
  return buf;
}

// A part's status lines for its channels, numbered as the card's: "chNN ..."
// lines only (a part's channels without a source and its trigger line are
// not the card's).
std::string renumbered(const std::string& detail, int first) {
  std::string out;
  size_t pos = 0;
  while (pos < detail.size()) {
    size_t end = detail.find('\n', pos);
    if (end == std::string::npos) end = detail.size();
    const std::string line = detail.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 5 || line.compare(0, 2, "ch") != 0 || line[4] != ' ' ||
        line.find("no source") != std::string::npos)
      continue;
    const int n = (line[2] - '0') * 10 + (line[3] - '0');
    char head[8];
    std::snprintf(head, sizeof head, "ch%02d", first + n);
    out += head + line.substr(4) + "\n";
  }
  return out;
}

// What a device whose scan outlasts the maximum age is told by: its scan,
// and the maximum age that keeps its readings (a reading is at most a scan
// and the wait before the next one old), rounded up to a tenth of a second.
std::string too_slow_text(int64_t scan_us, int64_t interval_us, int64_t max_age_us) {
  const int64_t need = (scan_us + interval_us + 99999) / 100000 * 100000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(need) / 1e6);
  return "one scan takes " + span(scan_us) + ", more than --max-age " + span(max_age_us) +
         ": its readings go stale between scans (--max-age " + buf + " or more keeps them)";
}

}  // namespace

struct AcquiringCard::Worker {
  struct Reading {
    uint8_t value = 0;
    bool ok = false;
    int64_t at_us = 0;        // monotonic, when the read came back
    int64_t good_at_us = -1;  // and when the latest good one did; -1 none yet
    bool taken = false;
    uint64_t number = 0;  // conversions so far
    ChannelHealth health;
    // What a read answers with at `now`: a good reading at most max_age old.
    bool fresh(int64_t now, int64_t max_age_us) const {
      return taken && ok && now - at_us <= max_age_us;
    }
  };

  std::string name;
  std::vector<DevicePart> parts;  // the worker thread's alone once started
  contract::LocalTime clock;      // the local time its reads are made at
  int64_t interval_us = 0;
  int64_t max_age_us = 0;
  std::function<void(const std::string&)> log;
  bool told_slow = false;  // the worker's alone

  std::shared_ptr<contract::UniqueFd> news;  // the card's news_

  std::mutex m;  // guards what follows; never held during a read
  std::condition_variable cv;
  Reading readings[16];
  int64_t scan_us = -1;        // the last whole scan's duration
  int64_t scan_start_us = -1;  // and when it started
  int64_t period_us = -1;      // between the last two scan starts
  int64_t scans = 0;
  int64_t in_read_since_us = -1;  // the read under way began then; -1 none
  std::string detail;             // the parts' status, built when asked for
  bool detail_wanted = false;
  uint16_t wanted = 0;   // channels a waiting call asked a conversion of
  uint64_t details = 0;  // how many times it was built
  bool stop = false;
  bool ended = false;

  // Reads one channel of a part; false once the worker is to stop.
  bool read_one(DevicePart& part, int k) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (stop) {
        stopped();
        return false;
      }
      in_read_since_us = mono_us();
    }
    const std::optional<uint8_t> v = part.card->read(k, clock.local_us());
    const ChannelHealth health = part.card->channel_health(k);
    std::unique_lock<std::mutex> lock(m);
    in_read_since_us = -1;
    const int ch = part.first + k;
    Reading& r = readings[ch];
    r.ok = v.has_value();
    r.at_us = mono_us();
    if (v) {
      r.value = *v;
      r.good_at_us = r.at_us;
    }
    r.taken = true;
    r.health = health;
    ++r.number;
    if (wanted & (1u << ch)) {
      wanted &= static_cast<uint16_t>(~(1u << ch));
      const uint64_t one = 1;
      if (::write(news->get(), &one, sizeof one) < 0) {
        // Full (never, at 2^64 - 1) or closed: the deadline answers anyway.
      }
    }
    detail_if_asked(lock);
    return true;
  }

  // Reads the channels a waiting call asked for, one after another, before
  // the scan goes on; false once the worker is to stop.
  bool read_wanted() {
    for (;;) {
      int ch = -1;
      {
        std::lock_guard<std::mutex> lock(m);
        for (int c = 0; c < 16 && ch < 0; ++c)
          if (wanted & (1u << c)) ch = c;
      }
      if (ch < 0) return true;
      bool found = false;
      for (DevicePart& part : parts) {
        if (ch < part.first || ch >= part.first + part.count) continue;
        found = true;
        if (!read_one(part, ch - part.first)) return false;
      }
      if (!found) {
        std::lock_guard<std::mutex> lock(m);
        wanted &= static_cast<uint16_t>(~(1u << ch));
      }
    }
  }

  void run() {
    for (;;) {
      const int64_t start = mono_us();
      for (DevicePart& part : parts)
        for (int k = 0; k < part.count; ++k)
          if (!read_wanted() || !read_one(part, k)) return;
      const int64_t end = mono_us();
      // Told once each time the scans turn slower than the maximum age.
      const bool slow = end - start > max_age_us;
      if (slow && !told_slow) {
        const std::string line =
            "IIO device " + name + ": " + too_slow_text(end - start, interval_us, max_age_us);
        if (log)
          log(line);
        else
          std::fprintf(stderr, "tivand: %s\n", line.c_str());
      }
      told_slow = slow;
      std::unique_lock<std::mutex> lock(m);
      if (scan_start_us >= 0) period_us = start - scan_start_us;
      scan_start_us = start;
      scan_us = end - start;
      ++scans;
      // The first scan's text is built at once, so that a status asked for
      // while the worker is in a slow read shows the channels as they were
      // read, not as never read.
      if (scans == 1) detail_wanted = true;
      detail_if_asked(lock);
      cv.notify_all();
      // The interval paces the scans nobody waits for; a conversion a call
      // waits for comes meanwhile.
      const auto next = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(std::max<int64_t>(0, start + interval_us - end));
      while (cv.wait_until(lock, next, [&] { return stop || detail_wanted || wanted != 0; }) &&
             !stop) {
        detail_if_asked(lock);
        if (wanted != 0) {
          lock.unlock();
          if (!read_wanted()) return;
          lock.lock();
        }
      }
      if (stop) return stopped();
    }
  }

  // Builds the parts' status text where status_detail asked for it: only
  // the worker touches its parts. Called with the lock held, which it gives
  // up meanwhile.
  void detail_if_asked(std::unique_lock<std::mutex>& lock) {
    if (!detail_wanted) return;
    lock.unlock();
    std::string text;
    for (const DevicePart& part : parts) text += renumbered(part.card->status_detail(), part.first);
    lock.lock();
    detail = std::move(text);
    detail_wanted = false;
    ++details;
    cv.notify_all();
  }

  // The worker is done; called with the lock held.
  void stopped() {
    ended = true;
    cv.notify_all();
  }
};

AcquiringCard::AcquiringCard(std::string description, std::vector<AcquiredDevice> devices,
                             std::vector<contract::Span> spans, TriggerMode trigger,
                             AcquisitionOptions options)
    : Card(trigger),
      description_(std::move(description)),
      spans_(std::move(spans)),
      options_(options),
      news_(std::make_shared<contract::UniqueFd>(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))) {
  for (int& w : worker_of_) w = -1;
  for (AcquiredDevice& d : devices) {
    auto w = std::make_shared<Worker>();
    w->name = std::move(d.name);
    w->interval_us = options_.scan_interval_us;
    w->max_age_us = options_.max_age_us;
    w->log = options_.log;
    w->news = news_;
    for (DevicePart& p : d.parts) {
      for (int k = 0; k < p.count; ++k)
        if (p.first + k < 16) worker_of_[p.first + k] = static_cast<int>(workers_.size());
      w->parts.push_back(std::move(p));
    }
    workers_.push_back(std::move(w));
  }
}

AcquiringCard::~AcquiringCard() {
  // A worker in a read that never returns is left to it: it owns its state.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (auto& w : workers_) {
    std::unique_lock<std::mutex> lock(w->m);
    w->stop = true;
    w->cv.notify_all();
    if (started_) w->cv.wait_until(lock, until, [&] { return w->ended; });
  }
}

void AcquiringCard::start_acquisition() {
  if (started_) return;
  started_ = true;
  for (auto& w : workers_) std::thread([w] { w->run(); }).detach();
  // The first scans, so that the first calls find readings; a device that
  // takes longer only answers with the carry flag until it has them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (auto& w : workers_) {
    std::unique_lock<std::mutex> lock(w->m);
    w->cv.wait_until(lock, until, [&] { return w->scans > 0; });
  }
}

std::optional<uint8_t> AcquiringCard::read(int channel, int64_t) {
  const int wi = worker_of_[channel & 15];
  if (wi < 0) return 0;
  Worker& w = *workers_[static_cast<size_t>(wi)];
  std::lock_guard<std::mutex> lock(w.m);
  const Worker::Reading& r = w.readings[channel & 15];
  if (!r.fresh(mono_us(), options_.max_age_us)) return std::nullopt;
  return r.value;
}

bool AcquiringCard::converts_in_background(int channel) const {
  const int wi = worker_of_[channel & 15];
  if (wi < 0) return false;
  Worker& w = *workers_[static_cast<size_t>(wi)];
  std::lock_guard<std::mutex> lock(w.m);
  // Longer than a waiting read would wait: held up.
  constexpr int64_t kHeldUpUs = 150000;
  return w.in_read_since_us < 0 || mono_us() - w.in_read_since_us < kHeldUpUs;
}

uint64_t AcquiringCard::conversions(int channel) const {
  const int wi = worker_of_[channel & 15];
  if (wi < 0) return 0;
  Worker& w = *workers_[static_cast<size_t>(wi)];
  std::lock_guard<std::mutex> lock(w.m);
  return w.readings[channel & 15].number;
}

void AcquiringCard::want_conversion(int channel) {
  const int wi = worker_of_[channel & 15];
  if (wi < 0) return;
  Worker& w = *workers_[static_cast<size_t>(wi)];
  std::lock_guard<std::mutex> lock(w.m);
  w.wanted |= static_cast<uint16_t>(1u << (channel & 15));
  w.cv.notify_all();
}

void AcquiringCard::take_news() {
  uint64_t n;
  while (::read(news_->get(), &n, sizeof n) == sizeof n) {
  }
}

ChannelHealth AcquiringCard::channel_health(int channel) const {
  const int wi = worker_of_[channel & 15];
  if (wi < 0) return {};
  Worker& w = *workers_[static_cast<size_t>(wi)];
  const int64_t now = mono_us();
  std::lock_guard<std::mutex> lock(w.m);
  const Worker::Reading& r = w.readings[channel & 15];
  ChannelHealth h = r.health;
  if (w.scans > 0) h.scan_seconds = static_cast<double>(w.scan_us) / 1e6;
  h.max_age_seconds = static_cast<double>(options_.max_age_us) / 1e6;
  h.acquired = true;
  if (r.good_at_us >= 0) h.age_seconds = static_cast<double>(now - r.good_at_us) / 1e6;
  // Only a reading a call would be answered with is told, in volts too.
  if (r.fresh(now, options_.max_age_us))
    h.reading = r.value;
  else
    h.volts.reset();
  return h;
}

std::string AcquiringCard::status_detail() const {
  std::string s;
  std::string lines[16];  // each channel's, from its device's last scan
  const int64_t now = mono_us();
  for (const auto& w : workers_) {
    std::unique_lock<std::mutex> lock(w->m);
    // Its parts' text as they are now, from the worker: at once between
    // reads, after the read under way otherwise. One held up in a slow or
    // hung read holds the answer up briefly: the last text then stands.
    if (started_ && !w->ended) {
      const uint64_t had = w->details;
      w->detail_wanted = true;
      w->cv.notify_all();
      w->cv.wait_for(lock, std::chrono::milliseconds(50),
                     [&] { return w->details != had || w->ended; });
    }
    s += "device " + w->name + ": ";
    if (w->scans == 0) {
      s += "no scan yet";
    } else {
      int64_t oldest = 0;
      for (int k = 0; k < 16; ++k)
        if (w->readings[k].taken) oldest = std::max(oldest, now - w->readings[k].at_us);
      s += "one scan " + span(w->scan_us) + ", ";
      if (w->period_us > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f scans/s, ", 1e6 / static_cast<double>(w->period_us));
        s += rate;
      }
      s += "readings up to " + span(oldest) + " old";
      if (w->scan_us > options_.max_age_us)
        s += "; " + too_slow_text(w->scan_us, w->interval_us, options_.max_age_us);
    }
    if (w->in_read_since_us >= 0 && now - w->in_read_since_us > options_.max_age_us)
      s += ", in a read for " + span(now - w->in_read_since_us);
    s += "\n";
    for (size_t pos = 0; pos + 4 < w->detail.size();) {
      const size_t end = w->detail.find('\n', pos);
      const int k = (w->detail[pos + 2] - '0') * 10 + (w->detail[pos + 3] - '0');
      if (k >= 0 && k < 16) lines[k] = w->detail.substr(pos, end - pos + 1);
      pos = end == std::string::npos ? w->detail.size() : end + 1;
    }
  }
  char head[48];
  for (int k = 0; k < 16; ++k) {
    if (worker_of_[k] < 0) {
      int last = k;
      while (last < 15 && worker_of_[last + 1] < 0) ++last;
      if (last > k)
        std::snprintf(head, sizeof head, "ch%02d-ch%02d no source, read 0\n", k, last);
      else
        std::snprintf(head, sizeof head, "ch%02d no source, reads 0\n", k);
      s += head;
      k = last;
    } else if (lines[k].empty()) {
      std::snprintf(head, sizeof head, "ch%02d not read yet\n", k);
      s += head;
    } else {
      s += lines[k];
    }
  }
  return s + Card::status_detail();
}

std::unique_ptr<Card> open_acquiring_iio(const std::string& spec, const IioOptions& io,
                                         TriggerMode trigger, const AcquisitionOptions& options,
                                         std::string* why) {
  // The whole card first: what it refuses is refused as it says. Its spans
  // are kept, its files let go (each part opens its own).
  std::vector<contract::Span> spans;
  {
    std::unique_ptr<Card> whole = IioCard::open(spec, io, TriggerMode::kOff, why);
    if (!whole) return nullptr;
    spans = whole->spans();
  }
  std::vector<AcquiredDevice> devices;
  std::map<std::string, size_t> by_device;
  int next = 0;
  size_t pos = 0;
  while (pos <= spec.size() && next < 16) {
    size_t comma = spec.find(',', pos);
    if (comma == std::string::npos) comma = spec.size();
    const std::string item = spec.substr(pos, comma - pos);
    pos = comma + 1;
    auto part = IioCard::open(item, io, TriggerMode::kOff, why);
    if (!part) return nullptr;
    int count = 0;
    while (count < 16 && !part->device_node(count).empty()) ++count;
    count = std::min(count, 16 - next);
    // One worker per chip, however the items name it (spi0.0, mcp3008): the
    // node it was found at now. Its name is the first item's.
    const std::string device = item.substr(0, item.find_first_of("/@"));
    auto [it, added] = by_device.emplace(part->device_node(0), devices.size());
    if (added) devices.push_back(AcquiredDevice{device, {}});
    devices[it->second].parts.push_back(DevicePart{std::move(part), next, count});
    next += count;
  }
  AcquisitionOptions with_log = options;
  if (!with_log.log) with_log.log = io.log;
  return std::make_unique<AcquiringCard>("iio:" + spec, std::move(devices), std::move(spans),
                                         trigger, with_log);
}

}  // namespace tivand
