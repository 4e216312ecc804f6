#include "tivand/load.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contract/control.h"
#include "tivand/background.h"
#include "tivand/card.h"
#include "tivand/control_client.h"
#include "tivand/server.h"

namespace tivand {

namespace {

// Blocks SIGTERM and SIGINT, keeping the mask found in *old.
bool block_ending_signals(sigset_t* old) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (sigprocmask(SIG_BLOCK, &set, old) == 0) return true;
  std::fprintf(stderr, "tivand: cannot block SIGTERM and SIGINT: %s\n", std::strerror(errno));
  return false;
}

// Takes the folder, the lock and the sockets; false after saying why not
// (another driver loaded, or the reason), with the signal mask put back to
// `old` first: a wait on the loaded driver still ends on SIGTERM.
bool take_sockets(Sockets* s, const sigset_t& old) {
  std::string why;
  const OpenResult opened = open_sockets(s, &why);
  if (opened != OpenResult::kOk) (void)sigprocmask(SIG_SETMASK, &old, nullptr);
  switch (opened) {
    case OpenResult::kOk:
      return true;
    case OpenResult::kAlreadyLoaded: {
      std::string ignored;
      auto answer = ask_driver(std::string(contract::kStatusRequest), &ignored);
      std::fprintf(stderr, "tivand: a driver is already loaded (%s); unload it first\n",
                   answer ? answer->c_str() : "it does not answer");
      return false;
    }
    case OpenResult::kFailed:
      std::fprintf(stderr, "tivand: %s\n", why.c_str());
      return false;
  }
  return false;
}

int serve_in_foreground(Sockets* s, Card& card, const std::string& metrics_address) {
  std::unique_ptr<Metrics> metrics;
  if (!start_metrics(metrics_address, &metrics)) {
    close_sockets(s);
    return 1;
  }
  const std::string status = status_text(card, CallCounters{});
  std::printf("tivand: driver loaded, %s, socket %s\n", status.substr(0, status.find('\n')).c_str(),
              s->driver_path.c_str());
  std::fflush(stdout);
  return serve(s, card, metrics.get()) ? 0 : 1;
}

}  // namespace

bool start_metrics(const std::string& address, std::unique_ptr<Metrics>* out) {
  if (address.empty()) return true;
  std::string why;
  *out = Metrics::start(address, &why);
  if (!*out) std::fprintf(stderr, "tivand: %s\n", why.c_str());
  return *out != nullptr;
}

int load_driver(const CardOptions& card_options, const std::string& metrics_address,
                bool foreground) {
  std::string why;
  auto card = make_card(card_options, &why);
  if (!card) {
    std::fprintf(stderr, "tivand: %s\n", why.c_str());
    return 2;
  }
  // Held until the serving loop takes them through its signalfd, so that a
  // signal at any moment after the sockets exist still removes them; given
  // back at once where no driver is loaded here.
  sigset_t old;
  if (!block_ending_signals(&old)) return 1;
  Sockets s;
  if (!take_sockets(&s, old)) return 1;
  return foreground ? serve_in_foreground(&s, *card, metrics_address)
                    : serve_in_background(&s, *card, metrics_address, old);
}

}  // namespace tivand
