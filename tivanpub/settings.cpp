/*
 * Opens the password and CA files through one helper that takes regular files only, and checks a
 * log's owner against the effective user. A failure returns false with one line in *why; a
 * password file others can read only sets *warning.
 */
#include "tivanpub/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "contract/regular_file.h"

namespace tivanpub {

namespace {

contract::UniqueFd open_setting(const std::string& file, struct stat* st, std::string* why) {
  int err = 0;
  contract::UniqueFd fd = contract::open_regular(file, &err, st);
  if (!fd)
    *why = file + ": " +
           (err == contract::kNotRegularFile ? "not a regular file" : std::strerror(err));
  return fd;
}

}  // namespace

bool read_password_file(const std::string& file, std::string* out, std::string* why,
                        std::string* warning) {
  struct stat st {};
  contract::UniqueFd fd = open_setting(file, &st, why);
  if (!fd) return false;
  warning->clear();
  if (st.st_mode & (S_IRGRP | S_IROTH))
    *warning = file + " can be read by other users (chmod 600 it)";
  std::string text;
  char buf[4096];
  // One byte past the longest password and its line end tells a longer one.
  while (text.size() <= kMaxPassword + 2) {
    // A read can add 4096 bytes, so text may overshoot the loop's bound; only the length left
    // after the cut below is judged.
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = file + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // A lone CR also ends the password. An empty file, or one starting with a line end, gives an
  // empty password and still returns true.
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.size() > kMaxPassword) {
    *why = file + ": the password is longer than MQTT allows (65535 bytes)";
    return false;
  }
  *out = text;
  return true;
}

bool check_ca_file(const std::string& file, std::string* why) {
  struct stat st {};
  return static_cast<bool>(open_setting(file, &st, why));
}

bool owned_by_me(unsigned uid, std::string* why) {
  if (uid == geteuid()) return true;
  *why = "belongs to uid " + std::to_string(uid) + ", not to this user; not followed";
  return false;
}

}  // namespace tivanpub
