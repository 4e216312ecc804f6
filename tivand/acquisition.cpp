#include "tivand/acquisition.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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
  // The unit is chosen before rounding: 999 gives "999 us", 1000 gives "1.0 ms" and 999999 still
  // gives "1000.0 ms".
  if (us < 1000)
    std::snprintf(buf, sizeof buf, "%lld us", static_cast<long long>(us));
  else if (us < 1000000)
    std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(us) / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2f s", static_cast<double>(us) / 1e6);
  return buf;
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
  // Its card channels' figures from its parts, taken when asked for.
  std::optional<IioChannelStatus> status[16];
  bool status_wanted = false;
  uint16_t wanted = 0;        // channels a waiting call asked a conversion of
  uint64_t status_takes = 0;  // how many times they were taken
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
    status_if_asked(lock);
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
      // The first scan's figures are taken at once, so that a status asked for
      // while the worker is in a slow read shows the channels as they were
      // read, not as never read.
      if (scans == 1) status_wanted = true;
      status_if_asked(lock);
      cv.notify_all();
      // The interval paces the scans nobody waits for; a conversion a call
      // waits for comes meanwhile.
      const auto next = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(std::max<int64_t>(0, start + interval_us - end));
      while (cv.wait_until(lock, next, [&] { return stop || status_wanted || wanted != 0; }) &&
             !stop) {
        status_if_asked(lock);
        if (wanted != 0) {
          lock.unlock();
          if (!read_wanted()) return;
          lock.lock();
        }
      }
      if (stop) return stopped();
    }
  }

  // Takes the parts' channel figures where status_detail asked for them:
  // only the worker touches its parts. Called with the lock held, which it
  // gives up meanwhile.
  void status_if_asked(std::unique_lock<std::mutex>& lock) {
    if (!status_wanted) return;
    lock.unlock();
    std::optional<IioChannelStatus> taken[16];
    for (const DevicePart& part : parts)
      for (int k = 0; k < part.count; ++k)
        if (IioChannelStatus c = part.card->channel_status(k); c.has_source)
          taken[part.first + k] = std::move(c);
    lock.lock();
    std::move(std::begin(taken), std::end(taken), std::begin(status));
    status_wanted = false;
    ++status_takes;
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
  // The one-second limit is shared by all workers, not granted to each. Without a started thread
  // nobody would set ended, so there is no wait then.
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
  // One deadline serves all the workers, so the waiting adds up to about 500 ms at most, however
  // many devices there are.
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

// "device NAME: one scan ..., N scans/s, readings up to ... old": a
// worker's line of the status; called with its lock held.
std::string AcquiringCard::device_line(const Worker& w, int64_t now) const {
  std::string s = "device " + w.name + ": ";
  if (w.scans == 0) {
    s += "no scan yet";
  } else {
    int64_t oldest = 0;
    for (const Worker::Reading& r : w.readings)
      if (r.taken) oldest = std::max(oldest, now - r.at_us);
    s += "one scan " + span(w.scan_us) + ", ";
    if (w.period_us > 0) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.1f scans/s, ", 1e6 / static_cast<double>(w.period_us));
      s += rate;
    }
    s += "readings up to " + span(oldest) + " old";
    if (w.scan_us > options_.max_age_us)
      s += "; " + too_slow_text(w.scan_us, w.interval_us, options_.max_age_us);
  }
  if (w.in_read_since_us >= 0 && now - w.in_read_since_us > options_.max_age_us)
    s += ", in a read for " + span(now - w.in_read_since_us);
  return s + "\n";
}

// Each channel's line: as its device's card told it after the device's last
// scan, or that it has no source (a run of them as one) or no reading yet.
std::string AcquiringCard::channel_lines(
    const std::optional<IioChannelStatus> (&status)[16]) const {
  std::string s;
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
    } else if (!status[k]) {
      std::snprintf(head, sizeof head, "ch%02d not read yet\n", k);
      s += head;
    } else {
      std::snprintf(head, sizeof head, "ch%02d ", k);
      s += head + status_line(*status[k]) + "\n";
    }
  }
  return s;
}

std::string AcquiringCard::status_detail() const {
  std::string s;
  std::optional<IioChannelStatus> status[16];  // from each device's last scan
  // Every worker asked at once, then waited for together: each takes its
  // parts' figures as they are now, at once between reads, after the read
  // under way otherwise. One held up in a slow or hung read holds the
  // answer up at most 40 ms in all: its last figures then stand.
  std::vector<uint64_t> had(workers_.size());
  if (started_) {
    for (size_t i = 0; i < workers_.size(); ++i) {
      Worker& w = *workers_[i];
      std::lock_guard<std::mutex> lock(w.m);
      had[i] = w.status_takes;
      w.status_wanted = true;
      w.cv.notify_all();
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
  const int64_t now = mono_us();
  for (size_t i = 0; i < workers_.size(); ++i) {
    Worker& w = *workers_[i];
    std::unique_lock<std::mutex> lock(w.m);
    if (started_)
      w.cv.wait_until(lock, deadline, [&] { return w.status_takes != had[i] || w.ended; });
    s += device_line(w, now);
    for (int k = 0; k < 16; ++k)
      if (w.status[k]) status[k] = w.status[k];
  }
  return s + channel_lines(status) + Card::status_detail();
}

}  // namespace tivand
