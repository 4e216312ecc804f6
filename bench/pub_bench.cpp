// tivanpub's figures against a broker on loopback, with their references:
//   pub_bench latency PORT TOPIC LOGFILE N
//     writes N + 1 rows to LOGFILE (tivanpub follows it), 20 ms apart, and times
//     each of the first N from its write to its arrival at a subscriber; then times N
//     bare QoS 1 publishes of the same messages from a client of our own to
//     the same subscriber. One JSON line: medians and worst, in ms.
//   pub_bench count PORT TOPIC N
//     a persistent subscriber: prints "ready" once subscribed, then, once row
//     N arrived, the realtime clock (s) of its arrival as JSON.
//   pub_bench bare PORT TOPIC N [WINDOW]
//     N publishes of a row-sized message, QoS 1 over MQTT 5, up to WINDOW
//     (default 1) in flight at a time: the time they take, as JSON.
#include <fcntl.h>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kGapMs = 20;  // between the rows (and messages) timed for latency

struct Sub {
  std::mutex mu;
  std::condition_variable cv;
  bool subscribed = false;
  long last_row = 0;
  Clock::time_point last_at;
  std::string topic;
};

long row_of(const char* payload, int len) {
  std::string p(payload, static_cast<size_t>(len));
  const size_t at = p.find("\"row\": ");
  return at == std::string::npos ? 0 : std::atol(p.c_str() + at + 7);
}

mosquitto* subscribe(int port, Sub* sub, const char* id, bool clean) {
  mosquitto* m = mosquitto_new(id, clean, sub);
  mosquitto_connect_callback_set(m, [](mosquitto* mq, void* s, int rc) {
    if (rc == 0) mosquitto_subscribe(mq, nullptr, static_cast<Sub*>(s)->topic.c_str(), 1);
  });
  mosquitto_subscribe_callback_set(m, [](mosquitto*, void* s, int, int, const int*) {
    Sub* me = static_cast<Sub*>(s);
    std::lock_guard<std::mutex> g(me->mu);
    me->subscribed = true;
    me->cv.notify_all();
  });
  mosquitto_message_callback_set(m, [](mosquitto*, void* s, const mosquitto_message* msg) {
    Sub* me = static_cast<Sub*>(s);
    const long n = row_of(static_cast<const char*>(msg->payload), msg->payloadlen);
    std::lock_guard<std::mutex> g(me->mu);
    if (n > me->last_row) {
      me->last_row = n;
      me->last_at = Clock::now();
    }
    me->cv.notify_all();
  });
  mosquitto_reconnect_delay_set(m, 1, 1, false);
  mosquitto_connect(m, "127.0.0.1", port, 30);
  mosquitto_loop_start(m);
  return m;
}

bool wait_row(Sub* sub, long n, int timeout_ms) {
  std::unique_lock<std::mutex> g(sub->mu);
  return sub->cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                          [&] { return sub->last_row >= n; });
}

std::string row_text(long n) {
  const long tod = (36000 + n - 1) % 86400;
  char row[91];
  int at = std::snprintf(row, sizeof row, "%02ld %02ld %02ld", tod / 3600, tod / 60 % 60, tod % 60);
  for (int k = 0; k < 16; ++k)
    at +=
        std::snprintf(row + at, sizeof row - static_cast<size_t>(at), "  %03ld", (n * 7 + k) % 256);
  return std::string(row, static_cast<size_t>(at)) + "\r\n";
}

std::string message(long n) {
  std::string s = "{\"time\": \"2026-12-24T10:00:00+01:00\", \"row\": " + std::to_string(n) +
                  ", \"run\": \"2026-12-24T10:00:00+01:00\", \"readings\": [";
  for (int k = 0; k < 16; ++k) s += (k ? ", " : "") + std::to_string((n * 7 + k) % 256);
  return s + "]}";
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// QoS 1 publishes, one in flight: returns the per-message latencies at sub
// (when sub is given) or nothing; total time in *total_s.
std::vector<double> bare(int port, const std::string& topic, long n, Sub* sub, double* total_s) {
  struct Acks {
    std::mutex mu;
    std::condition_variable cv;
    int last = -1;
  } acks;
  mosquitto* m = mosquitto_new(nullptr, true, &acks);
  mosquitto_publish_callback_set(m, [](mosquitto*, void* a, int mid) {
    Acks* me = static_cast<Acks*>(a);
    std::lock_guard<std::mutex> g(me->mu);
    me->last = mid;
    me->cv.notify_all();
  });
  std::vector<double> lat;
  if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return lat;
  mosquitto_loop_start(m);
  const auto start = Clock::now();
  const long base = sub ? sub->last_row : 0;
  for (long i = 1; i <= n; ++i) {
    const std::string msg = message(base + i);
    int mid = 0;
    const auto t = Clock::now();
    mosquitto_publish(m, &mid, topic.c_str(), static_cast<int>(msg.size()), msg.data(), 1, false);
    {
      std::unique_lock<std::mutex> g(acks.mu);
      acks.cv.wait_for(g, std::chrono::seconds(5), [&] { return acks.last == mid; });
    }
    if (sub && wait_row(sub, base + i, 5000)) {
      {
        std::lock_guard<std::mutex> g(sub->mu);
        lat.push_back(ms(sub->last_at - t));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
    }
  }
  *total_s = std::chrono::duration<double>(Clock::now() - start).count();
  mosquitto_disconnect(m);
  mosquitto_loop_stop(m, false);
  mosquitto_destroy(m);
  return lat;
}

// N publishes with up to `window` unacknowledged: the least a publisher with
// that window does, without reading a file or noting anything.
double bare_window(int port, const std::string& topic, long n, int window) {
  struct Acks {
    std::mutex mu;
    std::condition_variable cv;
    long done = 0;
  } acks;
  mosquitto* m = mosquitto_new(nullptr, true, &acks);
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_publish_v5_callback_set(m,
                                    [](mosquitto*, void* a, int, int, const mosquitto_property*) {
                                      Acks* me = static_cast<Acks*>(a);
                                      std::lock_guard<std::mutex> g(me->mu);
                                      ++me->done;
                                      me->cv.notify_all();
                                    });
  if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return -1;
  mosquitto_loop_start(m);
  const auto start = Clock::now();
  for (long i = 1; i <= n; ++i) {
    {
      std::unique_lock<std::mutex> g(acks.mu);
      acks.cv.wait_for(g, std::chrono::seconds(5), [&] { return i - acks.done <= window; });
    }
    const std::string msg = message(i);
    mosquitto_publish_v5(m, nullptr, topic.c_str(), static_cast<int>(msg.size()), msg.data(), 1,
                         false, nullptr);
  }
  {
    std::unique_lock<std::mutex> g(acks.mu);
    acks.cv.wait_for(g, std::chrono::seconds(30), [&] { return acks.done >= n; });
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  mosquitto_disconnect(m);
  mosquitto_loop_stop(m, false);
  mosquitto_destroy(m);
  return total;
}

void stats(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("\"%s_median_ms\": %.3f, \"%s_worst_ms\": %.3f", name,
              v.empty() ? -1 : v[v.size() / 2], name, v.empty() ? -1 : v.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pub_bench latency|count|bare PORT TOPIC ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  Sub sub;
  sub.topic = argv[3];
  mosquitto_lib_init();
  if (mode == "latency" && argc >= 6) {
    const long n = std::atol(argv[5]);
    mosquitto* m = subscribe(port, &sub, nullptr, true);
    {
      std::unique_lock<std::mutex> g(sub.mu);
      sub.cv.wait_for(g, std::chrono::seconds(10), [&] { return sub.subscribed; });
    }
    const int fd = open(argv[4], O_WRONLY | O_APPEND | O_CLOEXEC);
    std::vector<double> lat;
    // As a logger writes them: tivanpub takes a row as stored once the file
    // changed after it, so each row is timed until it arrives with the next
    // one written kGapMs later (the last one waits for tivanpub's still time).
    std::vector<Clock::time_point> written;
    for (long i = 1; i <= n + 1 && fd >= 0; ++i) {
      const std::string row = row_text(i);
      written.push_back(Clock::now());
      if (write(fd, row.data(), row.size()) != static_cast<ssize_t>(row.size())) break;
      if (i > 1) {
        if (!wait_row(&sub, i - 1, 5000)) break;
        std::lock_guard<std::mutex> g(sub.mu);
        lat.push_back(ms(sub.last_at - written[static_cast<size_t>(i - 2)]));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
    }
    if (fd >= 0) close(fd);
    double total = 0;
    const std::vector<double> ref = bare(port, sub.topic, n, &sub, &total);
    std::printf("{\"rows\": %zu, ", lat.size());
    stats("pub", lat);
    std::printf(", ");
    stats("bare", ref);
    std::printf("}\n");
    mosquitto_loop_stop(m, true);
    mosquitto_destroy(m);
  } else if (mode == "count") {
    const long n = std::atol(argv[4]);
    const std::string id = "tivan-bench-count-" + std::to_string(getpid());
    mosquitto* m = subscribe(port, &sub, id.c_str(), false);
    {
      std::unique_lock<std::mutex> g(sub.mu);
      sub.cv.wait_for(g, std::chrono::seconds(10), [&] { return sub.subscribed; });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const bool ok = wait_row(&sub, n, 600000);
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::printf("{\"ok\": %s, \"last_row\": %ld, \"at\": %.6f}\n", ok ? "true" : "false",
                sub.last_row, static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, true);
    mosquitto_destroy(m);
  } else if (mode == "bare") {
    const int window = argc >= 6 ? std::atoi(argv[5]) : 1;
    std::printf("{\"seconds\": %.3f}\n",
                bare_window(port, sub.topic, std::atol(argv[4]), window < 1 ? 1 : window));
  } else {
    return 2;
  }
  mosquitto_lib_cleanup();
  return 0;
}
