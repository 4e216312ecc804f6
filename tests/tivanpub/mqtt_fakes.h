// Network fakes for tivanpub's tests, each on a loopback port of its own
// with one thread of its own:
//  - SilentBroker: an MQTT 5 broker that accepts connections and answers
//    pings but never acknowledges a message; it records what it was sent.
//  - Relay: forwards TCP connections to a real broker; freeze() stops the
//    connections open now dead in both directions (their sockets stay open,
//    as a half-open connection's do), new ones are forwarded as before.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tivan_test {

inline int listen_loopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

inline int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A thread that polls a set of descriptors until stopped.
class Looper {
 public:
  virtual ~Looper() = default;

 protected:
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) loop_once();
    });
  }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  virtual void loop_once() = 0;
  std::mutex mu_;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SilentBroker : public Looper {
 public:
  struct Publish {
    int connection;  // from 1, in the order of acceptance
    std::string topic, payload;
  };

  SilentBroker() {
    listen_ = listen_loopback(&port_);
    start();
  }
  ~SilentBroker() override {
    finish();
    for (Conn& c : conns_)
      if (c.fd >= 0) close(c.fd);
    close(listen_);
  }
  int port() const { return port_; }
  std::vector<std::string> client_ids() {
    std::lock_guard<std::mutex> g(mu_);
    return client_ids_;
  }
  std::vector<Publish> publishes() {
    std::lock_guard<std::mutex> g(mu_);
    return publishes_;
  }

 private:
  struct Conn {
    int fd;
    int number;
    std::string in;
  };

  void loop_once() override {
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    for (const Conn& c : conns_) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 50) <= 0) return;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) conns_.push_back({fd, static_cast<int>(conns_.size()) + 1, {}});
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      Conn& c = conns_[i - 1];
      char buf[4096];
      const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        close(c.fd);
        c.fd = -1;  // poll passes over it
        continue;
      }
      c.in.append(buf, static_cast<size_t>(n));
      while (take_packet(c)) {
      }
    }
  }

  static bool varint(const std::string& s, size_t* at, uint32_t* v) {
    *v = 0;
    for (int shift = 0; shift < 28; shift += 7) {
      if (*at >= s.size()) return false;
      const auto b = static_cast<unsigned char>(s[(*at)++]);
      *v |= static_cast<uint32_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  static std::string text(const std::string& s, size_t* at) {
    if (*at + 2 > s.size()) return {};
    const size_t len =
        static_cast<unsigned char>(s[*at]) * 256u + static_cast<unsigned char>(s[*at + 1]);
    std::string t = s.substr(*at + 2, len);
    *at += 2 + len;
    return t;
  }

  // One whole packet off c.in, answered where a broker must answer it.
  bool take_packet(Conn& c) {
    size_t at = 1;
    uint32_t len = 0;
    if (c.in.empty() || !varint(c.in, &at, &len) || at + len > c.in.size()) return false;
    const auto type = static_cast<unsigned char>(c.in[0]);
    const std::string body = c.in.substr(at, len);
    c.in.erase(0, at + len);
    size_t p = 0;
    uint32_t props = 0;
    if ((type >> 4) == 1) {  // CONNECT: name, level, flags, keepalive, properties, id
      text(body, &p);
      p += 4;
      varint(body, &p, &props);
      p += props;
      const std::string id = text(body, &p);
      {
        std::lock_guard<std::mutex> g(mu_);
        client_ids_.push_back(id);
      }
      send(c.fd, "\x20\x03\x00\x00\x00", 5, MSG_NOSIGNAL);  // CONNACK, accepted
    } else if ((type >> 4) == 3) {  // PUBLISH: topic, [packet id], properties, payload
      const std::string topic = text(body, &p);
      if (type & 0x06) p += 2;
      varint(body, &p, &props);
      p += props;
      std::lock_guard<std::mutex> g(mu_);
      publishes_.push_back({c.number, topic, p <= body.size() ? body.substr(p) : ""});
    } else if ((type >> 4) == 12) {  // PINGREQ
      send(c.fd, "\xd0\x00", 2, MSG_NOSIGNAL);
    }
    return true;
  }

  int listen_ = -1;
  int port_ = 0;
  std::vector<Conn> conns_;
  std::vector<std::string> client_ids_;
  std::vector<Publish> publishes_;
};

class Relay : public Looper {
 public:
  explicit Relay(int to_port) : to_(to_port) {
    listen_ = listen_loopback(&port_);
    start();
  }
  ~Relay() override {
    finish();
    for (const Pair& p : pairs_) {
      close(p.a);
      close(p.b);
    }
    close(listen_);
  }
  int port() const { return port_; }
  // The connections open now stop passing anything; their sockets stay open.
  void freeze() {
    std::lock_guard<std::mutex> g(mu_);
    for (Pair& p : pairs_) p.frozen = true;
  }
  // The frozen connections are closed, as a broker that at last noticed
  // closes them.
  void close_frozen() {
    std::lock_guard<std::mutex> g(mu_);
    for (Pair& p : pairs_)
      if (p.frozen && p.a >= 0) {
        close(p.a);
        close(p.b);
        p.a = p.b = -1;
      }
  }

 private:
  struct Pair {
    int a, b;  // the client's side, the broker's
    bool frozen;
  };

  void loop_once() override {
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    std::vector<std::pair<int, int>> ends;  // from, to
    {
      std::lock_guard<std::mutex> g(mu_);
      for (const Pair& p : pairs_) {
        if (p.frozen || p.a < 0) continue;
        fds.push_back({p.a, POLLIN, 0});
        ends.push_back({p.a, p.b});
        fds.push_back({p.b, POLLIN, 0});
        ends.push_back({p.b, p.a});
      }
    }
    if (poll(fds.data(), fds.size(), 50) <= 0) return;
    std::lock_guard<std::mutex> g(mu_);
    if (fds[0].revents & POLLIN) {
      const int a = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      const int b = a >= 0 ? connect_loopback(to_) : -1;
      if (b >= 0)
        pairs_.push_back({a, b, false});
      else if (a >= 0)
        close(a);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const auto [from, to] = ends[i - 1];
      Pair* pair = nullptr;
      for (Pair& p : pairs_)
        if (!p.frozen && (p.a == from || p.b == from)) pair = &p;
      if (!pair) continue;  // frozen or closed meanwhile
      char buf[16384];
      const ssize_t n = recv(from, buf, sizeof buf, 0);
      if (n <= 0 || send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
        close(pair->a);
        close(pair->b);
        pair->a = pair->b = -1;
        pair->frozen = true;
      }
    }
  }

  int to_;
  int listen_ = -1;
  int port_ = 0;
  std::vector<Pair> pairs_;
};

}  // namespace tivan_test
