// The driver's health and live values for Prometheus: `tivand --metrics
// [ADDR:]PORT` serves them in the Prometheus text format at /metrics, through
// prometheus-cpp's exposer (its own threads, on a port of its own). The
// serving loop hands the figures over once a second (update); a scrape reads
// them from there and never touches the card or the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tivand/card.h"

namespace tivand {

// "[ADDR:]PORT" as the exposer's listening address: loopback (127.0.0.1)
// unless an address is given; an IPv6 address in brackets, [::1]:9101.
// False with a one-line reason.
bool parse_metrics_address(const std::string& text, std::string* address, std::string* why);

// What the serving loop knows beyond the card and the call counters.
struct LoopFigures {
  size_t clients = 0;  // open connections of the programs (register calls)
};

class Metrics {
 public:
  // Listens at address (as parse_metrics_address gives it); null with the
  // reason when it cannot.
  static std::unique_ptr<Metrics> start(const std::string& address, std::string* why);
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // Takes the figures of this moment; called from the serving loop at its
  // start and once a second.
  void update(Card& card, const CallCounters& counters, const LoopFigures& loop, int64_t now_us);
  // Stops serving and frees the port (update does nothing after), so that
  // a driver loaded right after an unload can listen there.
  void stop();

 private:
  struct Impl;
  explicit Metrics(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tivand
