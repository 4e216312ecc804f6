// tivanpub: follows a tivanlog log file and publishes each row to an MQTT
// broker, once and in order, resuming after a restart where it left off.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "contract/program_args.h"
#include "contract/unique_fd.h"
#include "tivanpub/mqtt_link.h"
#include "tivanpub/options.h"
#include "tivanpub/publisher.h"

namespace {

// The password: the first line of --password-file, else TIVANPUB_PASSWORD.
bool read_password(const std::string& file, std::string* out) {
  // An unset variable gives an empty password and is no error: MqttLink::start() then passes none
  // to the library.
  if (file.empty()) {
    const char* env = std::getenv("TIVANPUB_PASSWORD");
    *out = env ? env : "";
    return true;
  }
  contract::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    std::fprintf(stderr, "tivanpub: %s: %s\n", file.c_str(), std::strerror(errno));
    return false;
  }
  char buf[1024];
  ssize_t n;
  // Only a read that a signal interrupted is repeated. One read is made, so at most 1024 bytes of
  // the file count.
  while ((n = read(fd.get(), buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    std::fprintf(stderr, "tivanpub: %s: %s\n", file.c_str(), std::strerror(errno));
    return false;
  }
  out->assign(buf, static_cast<size_t>(n));
  // Cuts at the first CR or LF, so "abc\r\n" gives "abc"; an empty file gives an empty password.
  out->resize(out->find_first_of("\r\n") == std::string::npos ? out->size()
                                                              : out->find_first_of("\r\n"));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A negative result means nothing was answered and the program goes on; otherwise it is the exit
  // status.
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
  // A write to a socket the broker has closed would otherwise kill the program; ignored, it fails
  // with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::string password;
  if (!read_password(options.password_file, &password)) return 1;
  if (!password.empty() && options.broker.user.empty()) {
    std::fprintf(stderr, "tivanpub: a password needs a user: mqtt://USER@HOST\n");
    return 2;
  }
  // Declared before the publisher so that it is destroyed after it: the publisher's link must be
  // freed before the library is cleaned up.
  tivanpub::MqttLibrary library;
  tivanpub::Publisher publisher(options);
  if (!publisher.set_up(password)) return 1;
  return publisher.run();
}
