// tivanpub's command line: the broker, the topic, the credentials' sources,
// the spans and the log file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "contract/channel_spans.h"

namespace tivanpub {

// mqtt://[user@]HOST[:PORT] or mqtts://...; HOST may be [IPv6].
struct BrokerAddress {
  bool tls = false;
  std::string user;
  std::string host = "localhost";
  int port = 1883;
  std::string text() const;  // "HOST:PORT", for messages
};

bool parse_broker(const std::string& url, BrokerAddress* out, std::string* why);

// The channels' spans in volts (reading 0 is lo, 255 is hi), as the
// contract reads them: "LO:HI" per channel from 0, separated by commas, the
// last holding for the channels after it. False with the reason.
using Span = contract::Span;
using Spans = std::array<Span, contract::kSpanChannels>;
bool parse_spans(const std::string& text, Spans* out, std::string* why);

struct Options {
  std::string file;
  BrokerAddress broker;
  std::string cafile;
  std::string password_file;
  std::string topic;      // empty: the default, tivan/HOSTNAME/FILE-STEM
  std::string client_id;  // empty: the default, tivanpub-HOSTNAME-TOPIC
  int qos = 1;
  int window = 100;          // rows in flight at most
  int ack_timeout_s = 30;    // an answer not had by then: reconnect
  std::string metrics_file;  // tivanpub's health for node_exporter, if given
  bool from_start = false;
  std::optional<Spans> range;
};

// The default topic of a file: tivan/HOSTNAME/FILE-STEM, with the
// characters MQTT gives a meaning in topics (+ # /) and control characters
// replaced by '_'.
std::string default_topic(const std::string& host, const std::string& file);

// The default client id: tivanpub-HOSTNAME-TOPIC, the bytes other than
// letters, digits and ._-/ replaced by '_' (brokers and ACLs take it as it is).
std::string default_client_id(const std::string& host, const std::string& topic);

// Whether a topic can be published to: UTF-8 without control characters, no
// wildcard (+ #), not empty, not reserved ($...), short enough for
// TOPIC/status to fit MQTT's 65535 bytes. False
// with the reason.
bool check_topic(const std::string& topic, std::string* why);

// Parses argv (after --help/--version were answered). False with one line
// saying what is wrong.
bool parse_options(int argc, const char* const* argv, Options* out, std::string* why);

extern const char kUsage[];

}  // namespace tivanpub
