// tivand: the resident TIVAN driver. Loads itself (goes into the background
// and serves the programs' register calls until unloaded), reports on the
// loaded driver, changes its trigger input or unloads it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "contract/control.h"
#include "contract/driver_socket.h"
#include "contract/program_args.h"
#include "contract/protocol.h"
#include "contract/unique_fd.h"
#include "tivand/card.h"
#include "tivand/card_options.h"
#include "tivand/metrics.h"
#include "tivand/server.h"

namespace {

using contract::UniqueFd;

const char kUsage[] =
    "usage: tivand [--card CARD] [--trigger TRIGGER] [--range LO:HI] [--bits N|sN]\n"
    "              [--sysfs DIR] [--scan-interval SECS] [--max-age SECS]\n"
    "              [--replay-pace time|rows] [--metrics [ADDR:]PORT] [--foreground]\n"
    "       tivand --status\n"
    "       tivand --set-trigger on|off|cycle\n"
    "       tivand --unload\n"
    "       tivand --help | --version\n"
    "Loads the TIVAN driver (the simulated card by default) and serves the programs\n"
    "until unloaded. CARD: sim, fixed:V, fixed:V0,...,V15, iio:SRC,SRC,... (Linux IIO\n"
    "ADCs: SRC is DEV, DEV/voltageY, DEV/voltageY-voltageZ or DEV/voltageY_NAME, each\n"
    "with @LO:HI for a range of its own; DEV a bus device such as spi0.0 or 1-0048, a\n"
    "label, a device-tree node, a name or iio:deviceN) or replay:FILE (a log file\n"
    "played back). TRIGGER: on, off, cycle (on 1 s in 10),\n"
    "gpio:CHIP:LINE[:active-low][:pull-up|:pull-down|:bias-off] or\n"
    "file:PATH[:active-low]. --range maps LO..HI volts onto 0-255 (iio; default: each\n"
    "channel's full scale); --bits gives the resolution, unsigned N or signed sN, in\n"
    "place of the channels' own. An iio card is read in the background, a worker per\n"
    "device: --scan-interval (default 0.1 s) spaces its scans, --max-age (default\n"
    "2 s) is the oldest reading served. The trigger input cycles on the sim card and\n"
    "is off on the others unless --trigger says otherwise. --metrics serves the\n"
    "driver's health and live values to Prometheus at http://ADDR:PORT/metrics (ADDR:\n"
    "127.0.0.1 unless given).\n";

enum class Op { kLoad, kStatus, kUnload, kSetTrigger };

const char kNoAnswer[] = "the driver does not answer";

int usage_error(const std::string& text) {
  std::fprintf(stderr, "tivand: %s (see tivand --help)\n", text.c_str());
  return 2;
}

// A driver keeps no descriptor it was started with beyond the standard three:
// one held open (the write end of a pipe its starter reads to the end, say)
// would keep its holder waiting for as long as the driver runs.
void close_inherited_descriptors() {
  if (close_range(3, ~0U, 0) == 0) return;
  const long max = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < max && fd < (1 << 20); ++fd) close(static_cast<int>(fd));
}

// One control request to the loaded driver, over a connection of its own;
// `fd`, when given, receives the connection (for a caller that waits on).
// Returns the answer, or nullopt with the reason when no driver answers
// within the control timeout.
std::optional<std::string> ask_driver(const std::string& request, std::string* why,
                                      UniqueFd* fd = nullptr) {
  UniqueFd conn = ipc::connect_to(ipc::Endpoint::kControl, ipc::kCallTimeoutMs, why);
  if (!conn) return std::nullopt;
  std::string answer;
  if (ipc::control(conn.get(), request, &answer, ipc::kCallTimeoutMs) !=
      ipc::CallStatus::kAnswered) {
    // Closing the connection withdraws the request: a driver that reads it
    // later finds its sender gone and drops it.
    *why = kNoAnswer;
    return std::nullopt;
  }
  if (fd) *fd = std::move(conn);
  return answer;
}

int report_status() {
  std::string why;
  auto answer = ask_driver(std::string(contract::kStatusRequest), &why);
  if (!answer) {
    std::printf("tivand: %s\n", why.c_str());
    return 1;
  }
  // The summary line, with the socket, then the card's lines as they come.
  const size_t eol = answer->find('\n');
  std::printf("tivand: driver loaded, %s, socket %s\n", answer->substr(0, eol).c_str(),
              ipc::socket_path().c_str());
  if (eol != std::string::npos) {
    std::string detail = answer->substr(eol + 1);
    if (!detail.empty() && detail.back() != '\n') detail += '\n';
    std::fputs(detail.c_str(), stdout);
  }
  return 0;
}

int set_trigger(const std::string& mode) {
  std::string why;
  auto answer = ask_driver(contract::trigger_request(mode), &why);
  if (!answer) {
    std::fprintf(stderr, "tivand: %s\n", why.c_str());
    return 1;
  }
  if (contract::is_error_answer(*answer)) {
    std::fprintf(stderr, "tivand: %s\n", answer->c_str());
    return 1;
  }
  std::printf("tivand: %s\n", answer->c_str());
  return 0;
}

// How long --unload waits for the driver's end: 10 s, or the milliseconds
// TIVAND_UNLOAD_WAIT_MS gives (the tests' shorter wait).
int unload_wait_ms() {
  const char* text = std::getenv("TIVAND_UNLOAD_WAIT_MS");
  char* end = nullptr;
  const long ms = text ? std::strtol(text, &end, 10) : 0;
  return ms > 0 && ms <= 60000 && *end == '\0' ? static_cast<int>(ms) : 10000;
}

// Asks the driver to unload and waits until its connection ends: by then
// its sockets are gone and a new driver may be loaded.
int unload() {
  std::string why;
  UniqueFd fd;
  if (!ask_driver(std::string(contract::kUnloadRequest), &why, &fd)) {
    std::fprintf(stderr, "tivand: %s\n", why.c_str());
    return 1;
  }
  pollfd p{fd.get(), POLLIN, 0};
  char byte;
  bool ended = false;
  const int wait_ms = unload_wait_ms();
  for (int waited = 0; waited < wait_ms && !ended; waited += 100) {
    int rc = poll(&p, 1, std::min(100, wait_ms - waited));
    if (rc < 0 && errno != EINTR) break;
    if (rc > 0) ended = recv(fd.get(), &byte, 1, MSG_DONTWAIT) <= 0;
  }
  if (!ended) {
    std::fprintf(stderr, "tivand: the driver did not end within %g s\n", wait_ms / 1000.0);
    return 1;
  }
  std::printf("tivand: driver unloaded\n");
  return 0;
}

// The parent's side of going into the background: success only once the
// driver answers the presence call. The wait ends early when the driver
// ends (its pidfd becomes readable).
int wait_until_answering(pid_t child) {
  std::string why;
  UniqueFd fd = ipc::connect_to(ipc::Endpoint::kDriver, ipc::kCallTimeoutMs, &why);
  if (fd) {
    UniqueFd child_fd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    const int wake[] = {child_fd.get()};
    uint16_t regs[REGISTER_WORDS] = {kTivanPresence, 0, 0, kDriverSignature, 0, 0, 0, 0};
    const ipc::CallStatus st = ipc::call(fd.get(), regs, ipc::kCallTimeoutMs, wake);
    if (st == ipc::CallStatus::kAnswered && regs[kRegCx] == kDriverSignature)
      return report_status();
    why = st == ipc::CallStatus::kInterrupted ? "the driver ended before it answered" : kNoAnswer;
  }
  std::fprintf(stderr, "tivand: %s\n", why.c_str());
  kill(child, SIGTERM);
  return 1;
}

// The metrics' listener, when asked for; false after one line on standard
// error.
bool start_metrics(const std::string& address, std::unique_ptr<tivand::Metrics>* out) {
  if (address.empty()) return true;
  std::string why;
  *out = tivand::Metrics::start(address, &why);
  if (!*out) std::fprintf(stderr, "tivand: %s\n", why.c_str());
  return *out != nullptr;
}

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
bool take_sockets(tivand::Sockets* s, const sigset_t& old) {
  std::string why;
  const tivand::OpenResult opened = tivand::open_sockets(s, &why);
  if (opened != tivand::OpenResult::kOk) (void)sigprocmask(SIG_SETMASK, &old, nullptr);
  switch (opened) {
    case tivand::OpenResult::kOk:
      return true;
    case tivand::OpenResult::kAlreadyLoaded: {
      std::string ignored;
      auto answer = ask_driver(std::string(contract::kStatusRequest), &ignored);
      std::fprintf(stderr, "tivand: a driver is already loaded (%s); unload it first\n",
                   answer ? answer->c_str() : "it does not answer");
      return false;
    }
    case tivand::OpenResult::kFailed:
      std::fprintf(stderr, "tivand: %s\n", why.c_str());
      return false;
  }
  return false;
}

// Says why a step of going into the background failed, while the streams
// still lead to its starter, and lets go of the sockets.
bool detach_failed(tivand::Sockets* s, const char* what) {
  std::fprintf(stderr, "tivand: %s: %s\n", what, std::strerror(errno));
  tivand::close_sockets(s);
  return false;
}

// The background driver's own session and working folder.
bool setsid_and_chdir(tivand::Sockets* s) {
  if (setsid() < 0) return detach_failed(s, "cannot start a session of its own");
  if (chdir("/") != 0) {
    // stays where it is; nothing depends on the working folder
  }
  return true;
}

// The background driver's standard streams lead nowhere: the terminal or pipe
// it was started from is not held open.
bool let_go_of_streams(tivand::Sockets* s) {
  const auto fail = [s](const char* what) { return detach_failed(s, what); };
  UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return fail("cannot open /dev/null");
  for (int stream = 0; stream <= 2; ++stream)
    if (dup2(null_fd.get(), stream) < 0) return fail("cannot let go of its standard streams");
  return true;
}

int serve_in_foreground(tivand::Sockets* s, tivand::Card& card,
                        const std::string& metrics_address) {
  std::unique_ptr<tivand::Metrics> metrics;
  if (!start_metrics(metrics_address, &metrics)) {
    tivand::close_sockets(s);
    return 1;
  }
  const std::string status = tivand::status_text(card, tivand::CallCounters{});
  std::printf("tivand: driver loaded, %s, socket %s\n", status.substr(0, status.find('\n')).c_str(),
              s->driver_path.c_str());
  std::fflush(stdout);
  return tivand::serve(s, card, metrics.get()) ? 0 : 1;
}

// Forks the driver into the background; the parent returns once it answers.
int serve_in_background(tivand::Sockets* s, tivand::Card& card, const std::string& metrics_address,
                        const sigset_t& old) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "tivand: cannot go into the background: %s\n", std::strerror(errno));
    tivand::close_sockets(s);
    return 1;
  }
  if (pid == 0) {
    // A driver that cannot detach ends; its starter then reports that it
    // ended before it answered.
    if (!setsid_and_chdir(s)) return 1;
    // Its threads start here, in the process that serves (a fork keeps
    // none); a port it cannot have is told on the starter's standard error.
    std::unique_ptr<tivand::Metrics> metrics;
    if (!start_metrics(metrics_address, &metrics)) {
      tivand::close_sockets(s);
      return 1;
    }
    if (!let_go_of_streams(s)) return 1;
    return tivand::serve(s, card, metrics.get()) ? 0 : 1;
  }
  // The child owns the sockets now: close without removing them.
  tivand::release_sockets(s);
  // Putting back the mask found cannot fail with a valid set; were it to,
  // the parent only waits for the answer and ends.
  (void)sigprocmask(SIG_SETMASK, &old, nullptr);
  return wait_until_answering(pid);
}

int load(const tivand::CardOptions& card_options, const std::string& metrics_address,
         bool foreground) {
  std::string why;
  auto card = tivand::make_card(card_options, &why);
  if (!card) {
    std::fprintf(stderr, "tivand: %s\n", why.c_str());
    return 2;
  }
  // Held until the serving loop takes them through its signalfd, so that a
  // signal at any moment after the sockets exist still removes them; given
  // back at once where no driver is loaded here.
  sigset_t old;
  if (!block_ending_signals(&old)) return 1;
  tivand::Sockets s;
  if (!take_sockets(&s, old)) return 1;
  return foreground ? serve_in_foreground(&s, *card, metrics_address)
                    : serve_in_background(&s, *card, metrics_address, old);
}

// What the command line asks for.
struct CommandLine {
  Op op = Op::kLoad;
  bool foreground = false;
  std::string trigger_text;  // --set-trigger's
  std::string metrics_address;
  tivand::CardOptions card_options;
};

// Reads the command line into *cl; -1 when it is good, else the status to
// end with (0 after --help, 2 after a usage error, said on stderr).
int parse_command_line(int argc, char** argv, CommandLine* cl) {
  int ops = 0;
  bool load_options = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = a.find('='); a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
      return 0;
    } else if (a == "--foreground") {
      cl->foreground = load_options = true;
    } else if (tivand::is_card_option(a)) {
      if (!take_value()) return usage_error(a + " needs a value");
      std::string why;
      if (!tivand::parse_card_option(a, value, &cl->card_options, &why)) {
        std::fprintf(stderr, "tivand: %s\n", why.c_str());
        return 2;
      }
      load_options = true;
    } else if (a == "--metrics") {
      if (!take_value()) return usage_error(a + " needs [ADDR:]PORT");
      std::string why;
      if (!tivand::parse_metrics_address(value, &cl->metrics_address, &why))
        return usage_error(why);
      load_options = true;
    } else if (a == "--set-trigger") {
      if (!take_value()) return usage_error(a + " needs on, off or cycle");
      tivand::TriggerMode mode;
      if (!tivand::parse_trigger(value, &mode))
        return usage_error("bad " + a + " \"" + value + "\" (use on, off or cycle)");
      cl->trigger_text = value;
      cl->op = Op::kSetTrigger;
      ++ops;
    } else if (a == "--status") {
      cl->op = Op::kStatus;
      ++ops;
    } else if (a == "--unload") {
      cl->op = Op::kUnload;
      ++ops;
    } else {
      return usage_error("unknown argument \"" + std::string(argv[i]) + "\"");
    }
  }
  if (ops > 1 || (ops == 1 && load_options))
    return usage_error("--status, --set-trigger and --unload go alone");
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (int answered = contract::answer_help_or_version(argc, argv, "tivand", kUsage, stdout);
      answered >= 0)
    return answered;
  close_inherited_descriptors();
  signal(SIGPIPE, SIG_IGN);
  CommandLine cl;
  if (const int status = parse_command_line(argc, argv, &cl); status >= 0) return status;
  switch (cl.op) {
    case Op::kStatus:
      return report_status();
    case Op::kUnload:
      return unload();
    case Op::kSetTrigger:
      return set_trigger(cl.trigger_text);
    case Op::kLoad:
      break;
  }
  return load(cl.card_options, cl.metrics_address, cl.foreground);
}
