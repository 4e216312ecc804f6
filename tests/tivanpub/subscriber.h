// A test's MQTT subscriber: libmosquitto's own thread, a persistent session
// (so that a broker restart loses nothing queued for it), QoS 1 on TOPIC/#.
#pragma once
#include <mosquitto.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/servers.h"

namespace tivan_test {

class Subscriber {
 public:
  struct Message {
    std::string topic, payload;
    bool retained;
  };

  Subscriber(int port, const std::string& topic) : topic_(topic) {
    mosquitto_lib_init();
    const std::string id =
        "tivan-test-sub-" + std::to_string(getpid()) + "-" + std::to_string(port);
    mosq_ = mosquitto_new(id.c_str(), false, this);
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
      auto* s = static_cast<Subscriber*>(self);
      if (rc == 0) mosquitto_subscribe(m, nullptr, (s->topic_ + "/#").c_str(), 1);
      if (rc == 0) mosquitto_subscribe(m, nullptr, s->topic_.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard<std::mutex> g(s->mu_);
      ++s->subscribed_;
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard<std::mutex> g(s->mu_);
      s->messages_.push_back(
          {m->topic,
           std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
           m->retain});
    });
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    mosquitto_connect(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
  }
  ~Subscriber() {
    // The disconnect ends the loop; its thread is waited for, not cancelled
    // (a cancelled one may hold the client's locks as it is destroyed).
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  bool ready(int timeout_ms = 10000) {
    return wait_until([&] { return subscribed() >= 2; }, timeout_ms);
  }
  int subscribed() {
    std::lock_guard<std::mutex> g(mu_);
    return subscribed_;
  }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> g(mu_);
    return messages_;
  }
  // The payloads on the row topic itself, in arrival order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const Message& m : messages())
      if (m.topic == topic_) out.push_back(m.payload);
    return out;
  }
  // The last payload on TOPIC/status.
  std::string status() {
    std::string s;
    for (const Message& m : messages())
      if (m.topic == topic_ + "/status") s = m.payload;
    return s;
  }

 private:
  std::string topic_;
  mosquitto* mosq_ = nullptr;
  std::mutex mu_;
  int subscribed_ = 0;
  std::vector<Message> messages_;
};

}  // namespace tivan_test
