// tivanpub: follows a tivanlog log file and publishes each row to an MQTT
// broker, once and in order, resuming after a restart where it left off.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "contract/program_args.h"
#include "tivanpub/mqtt_link.h"
#include "tivanpub/options.h"
#include "tivanpub/publisher.h"
#include "tivanpub/settings.h"

namespace {

// The password: the first line of --password-file, else TIVANPUB_PASSWORD.
bool read_password(const std::string& file, std::string* out) {
  if (file.empty()) {
    // An unset variable counts as an empty password and succeeds here; MqttLink::start() then
    // hands the library no password.
    const char* env = std::getenv("TIVANPUB_PASSWORD");
    *out = env ? env : "";
    if (out->size() <= tivanpub::kMaxPassword) return true;
    std::fprintf(stderr, "tivanpub: TIVANPUB_PASSWORD is longer than MQTT allows (65535 bytes)\n");
    return false;
  }
  std::string why, warning;
  if (!tivanpub::read_password_file(file, out, &why, &warning)) {
    std::fprintf(stderr, "tivanpub: %s\n", why.c_str());
    return false;
  }
  if (!warning.empty()) std::fprintf(stderr, "tivanpub: warning: %s\n", warning.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A negative result means nothing was answered and the program goes on; 0 or more is the exit
  // status. This must come before parse_options(), which turns --help and --version down.
  if (const int answered =
          contract::answer_help_or_version(argc, argv, "tivanpub", tivanpub::kUsage, stdout);
      answered >= 0)
    return answered;
  tivanpub::Options options;
  std::string why;
  if (!tivanpub::parse_options(argc, argv, &options, &why)) {
    std::fprintf(stderr, "tivanpub: %s (see tivanpub --help)\n", why.c_str());
    return 2;
  }
  // Without this, writing to a socket the peer has closed could end the process by signal;
  // ignored, the write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  std::string password;
  if (!read_password(options.password_file, &password)) return 1;
  if (!options.cafile.empty() && !tivanpub::check_ca_file(options.cafile, &why)) {
    std::fprintf(stderr, "tivanpub: --cafile %s\n", why.c_str());
    return 1;
  }
  // MqttLink::start() sets credentials when there is a user, so a password alone would be dropped
  // unnoticed.
  if (!password.empty() && options.broker.user.empty()) {
    std::fprintf(stderr, "tivanpub: a password needs a user: mqtt://USER@HOST\n");
    return 2;
  }
  // Declared before the publisher and so destroyed after it: the library's global state has to
  // outlive its clients.
  tivanpub::MqttLibrary library;
  tivanpub::Publisher publisher(options);
  if (!publisher.set_up(password)) return 1;
  return publisher.run();
}
