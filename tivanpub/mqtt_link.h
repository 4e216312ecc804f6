// One MQTT 5 connection to the broker through libmosquitto, driven from the
// caller's poll loop (no thread of the library's): connect, publish, the
// broker's acknowledgements with their reason codes, the retained status
// topic and its last will. libmosquitto 2.0.11 (Debian 12) and 2.0.2x
// (Debian 13) share every call used here; only this unit names the library.
// A connection that is lost is not reused: the caller drops the link and
// makes a new one, so that nothing the library still holds goes out again
// behind the caller's back.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "tivanpub/options.h"

struct mosquitto;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

namespace tivanpub {

// "Not authorized (0x87)": an MQTT 5 reason code for messages.
std::string reason_text(int reason);

// libmosquitto's global set-up, for the life of the program.
class MqttLibrary {
 public:
  MqttLibrary();
  ~MqttLibrary();
  MqttLibrary(const MqttLibrary&) = delete;
  MqttLibrary& operator=(const MqttLibrary&) = delete;
};

struct LinkSettings {
  BrokerAddress broker;
  std::string cafile;     // mqtts: the CA file, else the system's CAs
  std::string password;   // with broker.user
  std::string client_id;  // fixed: a new connection takes the old one over at once
  std::string status_topic;
  int keepalive_s = 30;
};

class MqttLink {
 public:
  explicit MqttLink(const LinkSettings& settings);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Starts connecting (the name is resolved here, the rest happens in
  // service()); false with the reason.
  bool start(std::string* why);
  // The broker accepted the connection; "online" was sent to the status topic.
  bool connected() const { return connected_; }
  // The socket and the events to wait for; fd -1 when there is none.
  int fd() const;
  short events() const;
  // Works the socket after poll (revents) and the keepalive; false, with the
  // reason, once the connection is lost or refused.
  bool service(short revents, std::string* why);
  // Queues one message; false with the reason.
  bool publish(const std::string& topic, const std::string& payload, int qos, bool retain, int* mid,
               std::string* why);
  // A message the broker answered (QoS 1, 2) or that was sent (QoS 0), with
  // the MQTT 5 reason code: 0x80 or above means the broker refused it.
  struct Done {
    int mid;
    int reason;
  };
  // The messages answered since the last call, in order.
  std::vector<Done> take_done();
  // Says "offline" on the status topic and disconnects, waiting at most
  // timeout_ms for it to go out.
  void close_cleanly(int timeout_ms);

 private:
  static void on_connect(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
  static void on_disconnect(mosquitto*, void* self, int rc, const mosquitto_property*);
  static void on_publish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);

  LinkSettings settings_;
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  bool lost_ = false;
  std::string lost_why_;
  std::vector<Done> done_;
};

}  // namespace tivanpub
