/*
 * Keeps a topic's resume states on disk as text, one "key value" line per field, with text values
 * percent-encoded so that a space or newline in them cannot break a line. A caller gets the folder
 * from state_dir and the name from state_path, then holds lock_state's descriptor across
 * load_states and save_states, which take no lock themselves. Loading hands over the whole list or
 * nothing; saving replaces the file by a rename. Failures return false or an empty result.
 */
#include "tivanpub/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tivanpub {

namespace {

// Letters, digits and ._- stay; every other byte becomes %XX.
std::string encode(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      out += ch;
    } else {
      // '/' is 0x2F, so its halves 2 and 15 give %2F. '%' is encoded too, which lets decode
      // restore the exact bytes.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool decode(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    // Two characters must follow the '%': "%4" at the end of a value fails here.
    if (i + 2 >= s.size()) return false;
    char* end = nullptr;
    const std::string h = s.substr(i + 1, 2);
    const long v = std::strtol(h.c_str(), &end, 16);
    if (h.size() != 2 || end != h.c_str() + 2) return false;
    *out += static_cast<char>(v);
    i += 2;
  }
  return true;
}

bool make_dir(const std::string& dir, std::string* why) {
  // Makes one level only, so the parent must exist. An existing entry is accepted if stat, which
  // follows links, finds a folder.
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    *why = dir + ": not a folder";
    return false;
  }
  *why = "cannot create " + dir + ": " + std::strerror(errno);
  return false;
}

bool write_all(int fd, const std::string& s) {
  // write may take only part of the data, so each pass goes on from the first byte not yet
  // written.
  for (size_t at = 0; at < s.size();) {
    const ssize_t n = write(fd, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string state_dir(std::string* why) {
  std::string base;
  // An unset, empty or relative XDG_STATE_HOME falls through to HOME, so the folder never depends
  // on the working directory.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') {
    base = x;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/state";
    if (!make_dir(std::string(home) + "/.local", why)) return {};
  } else {
    *why = "neither XDG_STATE_HOME nor HOME is set";
    return {};
  }
  const std::string dir = base + "/tivan";
  if (!make_dir(base, why) || !make_dir(dir, why)) return {};
  // The state says where to resume: a folder another user could write to
  // (or a link to one) would let them make tivanpub skip rows.
  struct stat st {};
  // lstat looks at the entry itself, where make_dir's stat would have accepted a link to a folder.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = dir + ": not a folder (a symbolic link is not followed)";
    return {};
  }
  if (st.st_uid != geteuid()) {
    *why = dir + ": belongs to uid " + std::to_string(st.st_uid) + ", not to this user";
    return {};
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = dir + ": writable by others (chmod 700 it)";
    return {};
  }
  return dir;
}

std::string state_path(const std::string& dir, const std::string& topic) {
  std::string name = encode(topic);
  // "pub-NAME.state.lock" must fit a file name (255 bytes): a longer topic
  // keeps its beginning and adds a hash of the whole (FNV-1a, 64 bits).
  if (name.size() > 200) {
    uint64_t h = 14695981039346656037ull;
    for (const char c : topic) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char hex[20];
    std::snprintf(hex, sizeof hex, "~%016llx", static_cast<unsigned long long>(h));
    // 180 + 17 characters of hash make 197; with "pub-", ".state" and ".lock" that is 212, within
    // the 255 allowed.
    name = name.substr(0, 180) + hex;
  }
  return dir + "/pub-" + name + ".state";
}

namespace {

bool read_text(const std::string& path, std::string* text, std::string* why) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a link as the last
  // part of the path.
  contract::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    // An absent file leaves *why empty, which is how load_states' caller tells a first start from
    // a failure.
    if (errno != ENOENT) *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buf[4096];
  for (ssize_t n; (n = read(fd.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    // The 1 MiB limit is tested before each append, so text can pass it by at most one buffer.
    if (n < 0 || text->size() > (1u << 20)) {
      *why = "cannot read " + path + ": " + (n < 0 ? std::strerror(errno) : "too long");
      return false;
    }
    text->append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool number(const std::string& value, uint64_t* out) {
  char* end = nullptr;
  *out = std::strtoull(value.c_str(), &end, 10);
  return !value.empty() && value[0] != '-' && *end == '\0';
}

}  // namespace

bool load_states(const std::string& path, std::vector<PubState>* out, std::string* why) {
  why->clear();
  std::string text;
  if (!read_text(path, &text, why)) return false;
  // "tivanpub 1" held one state, its file first; from "tivanpub 2" on each
  // state begins with its broker.
  const bool one = text.rfind("tivanpub 1\n", 0) == 0;
  std::vector<PubState> states;
  std::vector<bool> have_row;
  if (one) {
    states.emplace_back();
    have_row.push_back(false);
  }
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    // substr with npos takes the rest, so a last line without a newline is still parsed.
    const std::string line = text.substr(at, nl == std::string::npos ? nl : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    const size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    std::string value;
    // Parsing ends at a value that does not decode; if the current state has no row by then, the
    // whole file is refused below.
    if (!decode(sp == std::string::npos ? "" : line.substr(sp + 1), &value)) break;
    if (key == "broker" && !one) {
      states.emplace_back();
      have_row.push_back(false);
    }
    // Passes over the header and whatever else comes before the first broker. Unknown keys further
    // on match no branch and are ignored too.
    if (states.empty()) continue;
    PubState& s = states.back();
    uint64_t v = 0;
    if (key == "file")
      s.file = value;
    else if (key == "broker")
      s.broker = value;
    else if (key == "topic")
      s.topic = value;
    else if (key == "run")
      s.run = value;
    else if (key == "first")
      s.first_row = value;
    else if (key == "addresses")
      s.addresses = value;
    else if (key == "device" && number(value, &v))
      s.device = v;
    else if (key == "inode" && number(value, &v))
      s.inode = v;
    else if (key == "row" && number(value, &v) && v <= static_cast<uint64_t>(INT64_MAX)) {
      s.row = static_cast<int64_t>(v);
      have_row.back() = true;
    }
  }
  // Each state needs a valid row, since that is the resume point; a device or inode that does not
  // parse just stays 0, not known. *out is untouched on refusal.
  if (states.empty() || std::find(have_row.begin(), have_row.end(), false) != have_row.end()) {
    *why = path + " is not a tivanpub state file";
    return false;
  }
  *out = states;
  return true;
}

bool save_states(const std::string& path, const std::vector<PubState>& states, std::string* why) {
  std::string text = "tivanpub 2\n";
  for (const PubState& s : states)
    text += "broker " + encode(s.broker) + "\naddresses " + encode(s.addresses) + "\nfile " +
            encode(s.file) + "\ndevice " + std::to_string(s.device) + "\ninode " +
            std::to_string(s.inode) + "\ntopic " + encode(s.topic) + "\nrun " + encode(s.run) +
            "\nfirst " + encode(s.first_row) + "\nrow " + std::to_string(s.row) + "\n";
  const std::string tmp = path + ".tmp";
  // path must contain a slash, as state_path's results do, for this to be its folder.
  const std::string dir = path.substr(0, path.rfind('/'));
  contract::UniqueFd fd(
      open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  // The data is synced before the rename; otherwise a crash could leave the new name on a file
  // whose contents never reached the disk.
  if (!fd || !write_all(fd.get(), text) || fsync(fd.get()) != 0) {
    *why = "cannot write " + tmp + ": " + std::strerror(errno);
    if (fd) unlink(tmp.c_str());
    return false;
  }
  fd.reset();
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    *why = "cannot rename " + tmp + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  contract::UniqueFd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failing here returns false although the new file is already in place; only its survival of a
  // crash is in doubt.
  if (!d || fsync(d.get()) != 0) {
    *why = "cannot sync " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

contract::UniqueFd lock_state(const std::string& path, std::string* why) {
  // The lock has its own file because save_states swaps the state file for a new inode, and a lock
  // on the old one would no longer keep others out.
  const std::string lock = path + ".lock";
  contract::UniqueFd fd(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    *why = "cannot open " + lock + ": " + std::strerror(errno);
    return {};
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "another tivanpub publishes to this topic (" + lock + ")"
                                : "cannot lock " + lock + ": " + std::strerror(errno);
    return {};
  }
  // The lock lasts while this descriptor is open, so the caller must keep it for as long as it
  // publishes.
  return fd;
}

}  // namespace tivanpub
