/*
 * Turns libmosquitto's callbacks into plain state that a poll loop can ask for. start() prepares
 * the client and begins connecting; after that the caller polls fd() for events() and passes the
 * result to service(). The library calls made there run the static callbacks on the same thread,
 * and these set connected_, lost_ with its reason, and the queue that take_done() empties. Once
 * set, lost_ is not cleared, so service() keeps failing with the first reason recorded.
 */
#include "tivanpub/mqtt_link.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tivanpub {

namespace {

constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

// MOSQ_ERR_ERRNO only points to errno, so this has to run before another call can overwrite it.
std::string error_text(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

}  // namespace

// The mask keeps the code to one byte, so 135 ends in " (0x87)".
std::string reason_text(int reason) {
  char code[16];
  std::snprintf(code, sizeof code, " (0x%02X)", static_cast<unsigned>(reason) & 0xffu);
  return mosquitto_reason_string(reason) + std::string(code);
}

namespace {}  // namespace

MqttLibrary::MqttLibrary() {
  mosquitto_lib_init();
}
MqttLibrary::~MqttLibrary() {
  mosquitto_lib_cleanup();
}

MqttLink::MqttLink(const LinkSettings& settings) : settings_(settings) {}

// mosq_ is null when start() never made a client. A link dropped without close_cleanly() sends no
// DISCONNECT, so the broker publishes the will.
MqttLink::~MqttLink() {
  if (mosq_) mosquitto_destroy(mosq_);
}

// The will, credentials and TLS must be set before connecting, because they shape the connection's
// opening. The client keeps `this` for the callbacks, so the link must stay at one address. A
// failure after mosquitto_new() leaves the client to the destructor.
bool MqttLink::start(std::string* why) {
  // A clean start: what was not acknowledged is sent again from the file.
  mosq_ = mosquitto_new(settings_.client_id.c_str(), true, this);
  if (!mosq_) {
    *why = std::string("cannot make an MQTT client: ") + std::strerror(errno);
    return false;
  }
  // MQTT 5: the broker says whether it took each message (3.1.1 acknowledges
  // a refused one like an accepted one).
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_v5_callback_set(mosq_, on_connect);
  mosquitto_disconnect_v5_callback_set(mosq_, on_disconnect);
  mosquitto_publish_v5_callback_set(mosq_, on_publish);
  const std::string& topic = settings_.status_topic;
  // QoS 1 and retained, so a subscriber that arrives after the connection died still finds
  // "offline".
  int rc = mosquitto_will_set(mosq_, topic.c_str(), static_cast<int>(std::strlen(kOffline)),
                              kOffline, 1, true);
  if (rc == MOSQ_ERR_SUCCESS && !settings_.broker.user.empty())
    rc = mosquitto_username_pw_set(
        mosq_, settings_.broker.user.c_str(),
        settings_.password.empty() ? nullptr : settings_.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && settings_.broker.tls)
    rc = mosquitto_tls_set(mosq_, settings_.cafile.empty() ? nullptr : settings_.cafile.c_str(),
                           settings_.cafile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                           nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    *why = error_text(rc);
    return false;
  }
  // Success here means only that connecting has begun; connected_ waits for on_connect(), which
  // runs inside service().
  rc = mosquitto_connect_async(mosq_, settings_.broker.host.c_str(), settings_.broker.port,
                               settings_.keepalive_s);
  if (rc != MOSQ_ERR_SUCCESS) {
    *why = error_text(rc);
    return false;
  }
  return true;
}

int MqttLink::fd() const {
  return mosq_ ? mosquitto_socket(mosq_) : -1;
}

// POLLOUT is asked for only while output is waiting; a socket that can take data would otherwise
// wake poll at once, over and over.
short MqttLink::events() const {
  return static_cast<short>(POLLIN | (mosq_ && mosquitto_want_write(mosq_) ? POLLOUT : 0));
}

bool MqttLink::service(short revents, std::string* why) {
  if (!mosq_ || lost_) {
    *why = lost_why_.empty() ? "no connection" : lost_why_;
    return false;
  }
  int rc = MOSQ_ERR_SUCCESS;
  // Hang-ups and errors go to the read as well, so that the library meets the failure and reports
  // it. A callback may set lost_ during any of these calls, hence the fresh test before each next
  // step.
  if (revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq_, 1);
  if (rc == MOSQ_ERR_SUCCESS && !lost_ && (revents & (POLLOUT | POLLERR)))
    rc = mosquitto_loop_write(mosq_, 1);
  // Runs even when revents is 0: the keepalive pings depend on it, so service() must also be
  // called when poll times out.
  if (rc == MOSQ_ERR_SUCCESS && !lost_) rc = mosquitto_loop_misc(mosq_);
  // When a callback has already recorded a reason, that one stays, as it is more exact than the
  // library's return code.
  if (rc != MOSQ_ERR_SUCCESS && !lost_) {
    lost_ = true;
    lost_why_ = error_text(rc);
  }
  if (lost_) {
    connected_ = false;
    *why = lost_why_;
    return false;
  }
  return true;
}

bool MqttLink::publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                       int* mid, std::string* why) {
  // *mid receives the message id that on_publish() later reports in Done, which is how the caller
  // matches an answer to its message.
  const int rc = mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), qos, retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    *why = error_text(rc);
    return false;
  }
  // Out at once where the socket takes it, not only at the next wake.
  if (mosquitto_want_write(mosq_)) mosquitto_loop_write(mosq_, 1);
  return true;
}

std::vector<MqttLink::Done> MqttLink::take_done() {
  return std::exchange(done_, {});
}

// Does nothing unless the broker had accepted the connection. The goodbye is queued before the
// DISCONNECT, since nothing may follow that packet.
void MqttLink::close_cleanly(int timeout_ms) {
  if (!mosq_ || !connected_) return;
  // A clean disconnect does not fire the will: say offline first.
  mosquitto_publish(mosq_, nullptr, settings_.status_topic.c_str(),
                    static_cast<int>(std::strlen(kOffline)), kOffline, 1, true);
  mosquitto_disconnect(mosq_);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Each poll waits at most 100 ms, so the deadline is looked at again even if the socket stays
  // full; a closed socket or a failed write ends the loop early.
  while (mosquitto_want_write(mosq_) && std::chrono::steady_clock::now() < end) {
    pollfd p{mosquitto_socket(mosq_), POLLOUT, 0};
    if (p.fd < 0 || poll(&p, 1, 100) < 0 || mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS)
      break;
  }
  connected_ = false;
}

// A refusal is recorded as a loss, so the service() call that ran this callback returns false with
// the reason.
void MqttLink::on_connect(mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
  auto* link = static_cast<MqttLink*>(self);
  if (rc != 0) {
    link->lost_ = true;
    link->lost_why_ = "the broker refused the connection: " + reason_text(rc);
    return;
  }
  link->connected_ = true;
  // Replaces the retained "offline" of an earlier connection. Its id is not kept, yet its
  // acknowledgement reaches done_ too, so take_done() can return an id that publish() never gave
  // out.
  mosquitto_publish(m, nullptr, link->settings_.status_topic.c_str(),
                    static_cast<int>(std::strlen(kOnline)), kOnline, 1, true);
}

void MqttLink::on_disconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
  auto* link = static_cast<MqttLink*>(self);
  // Keeps the first reason, such as the refusal from on_connect(), when the closing of the
  // connection is reported after it.
  if (link->lost_) return;
  link->lost_ = true;
  // The broker's DISCONNECT carries an MQTT 5 reason (0x80 and above); a
  // connection that broke, the library's error.
  if (rc >= 0x80)
    link->lost_why_ = "the broker disconnected: " + reason_text(rc);
  else if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO)
    link->lost_why_ = errno != 0 ? std::strerror(errno) : "closed by the broker";
  else
    link->lost_why_ = rc == 0 ? "disconnected" : mosquitto_strerror(rc);
}

void MqttLink::on_publish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
  static_cast<MqttLink*>(self)->done_.push_back({mid, reason});
}

}  // namespace tivanpub
