/*
 * Decides after which row publishing goes on, by comparing the saved states with the file as it is
 * now. decide_resume prefers this broker's own state of the file, then another broker's state of
 * the same run, and else skips the rows already there or sends them all. with_state replaces a
 * broker's entries by the same broker test that decide_resume searches with.
 */
#include "tivanpub/resume.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace tivanpub {

namespace {

std::set<std::string> split(const std::string& list) {
  std::set<std::string> out;
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    if (comma > at) out.insert(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

int port_of(const PubState& s) {
  const size_t colon = s.broker.rfind(':');
  // The last colon, since an IPv6 host has colons of its own.
  return colon == std::string::npos ? 0 : std::atoi(s.broker.c_str() + colon + 1);
}

bool same_file(const PubState& s, const FileNow& f) {
  // A renamed file still matches, while a different inode under the old name does not.
  if (s.device != 0 || s.inode != 0) return s.device == f.device && s.inode == f.inode;
  return s.file == f.path;  // a state of an older tivanpub
}

bool same_run(const PubState& s, const FileNow& f) {
  // A file with fewer rows than were acknowledged counts as another run: 300 rows hold nothing to
  // follow row 500.
  return same_file(s, f) && s.run == f.run && s.first_row == f.first_row && s.row <= f.rows;
}

std::string rows_text(int64_t n) {
  return std::to_string(n) + (n == 1 ? " row" : " rows");
}

}  // namespace

std::string broker_addresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An unresolved name stands in for its own address, so it matches only states whose list holds
  // that name.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return host;
  std::set<std::string> all;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      all.insert(text);
  }
  freeaddrinfo(found);
  std::string out;
  for (const std::string& a : all) out += (out.empty() ? "" : ",") + a;
  return out.empty() ? host : out;
}

bool same_broker(const PubState& s, const std::string& broker_text, const std::string& addresses,
                 int port) {
  if (s.addresses.empty()) return s.broker == broker_text;  // a state of an older tivanpub
  if (port_of(s) != port) return false;
  const std::set<std::string> a = split(s.addresses), b = split(addresses);
  // One shared address is enough: "a,b" and "b,c" match through b.
  return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return b.count(x) > 0; });
}

Resume decide_resume(const std::vector<PubState>& states, const std::string& broker_text,
                     const std::string& addresses, int port, const FileNow& file, bool from_start) {
  Resume r;
  const PubState* mine = nullptr;
  for (const PubState& s : states)
    if (same_broker(s, broker_text, addresses, port)) mine = &s;
  if (mine && same_file(*mine, file)) {
    // Publisher::note saves row 0 with an empty first_row, so same_run could fail here although no
    // row was acknowledged; starting from 0 suits any run.
    if (mine->row == 0 || same_run(*mine, file)) {
      r.acked = mine->row;
      return r;
    }
    r.said = "a new run began in " + file.path + " since row " + std::to_string(mine->row) +
             " of the last one went to " + broker_text + "; publishing it from its first row";
    return r;
  }
  std::string aside;
  if (mine)
    aside =
        "the state for " + broker_text + " was of another file (" + mine->file + "), set aside; ";
  // Another broker's state of this very run: the same broker under another
  // name or port, most likely; going on from it skips nothing that broker
  // did not take.
  for (const PubState& s : states) {
    // from_start passes over these states too and ends at 0 below.
    if (&s == mine || !same_run(s, file) || s.row == 0 || from_start) continue;
    r.acked = s.row;
    r.said = aside + "no state for " + broker_text + ": going on after row " +
             std::to_string(s.row) + " as noted for " + s.broker + " (" + rows_text(s.row) +
             " not sent to " + broker_text + "; --from-start sends them)";
    return r;
  }
  // With 120 rows in the file, acked becomes 120 and row 121 is the first to go out.
  r.acked = from_start ? 0 : file.rows;
  if (r.acked > 0)
    r.said = aside + "no state for " + broker_text + ": the " + rows_text(r.acked) +
             " already in " + file.path + " are skipped (--from-start sends them)";
  else if (!aside.empty())
    r.said = aside.substr(0, aside.size() - 2);
  return r;
}

std::vector<PubState> with_state(const std::vector<PubState>& states, const PubState& mine,
                                 int port) {
  std::vector<PubState> out;
  for (const PubState& s : states)
    if (!same_broker(s, mine.broker, mine.addresses, port)) out.push_back(s);
  // Goes last because decide_resume keeps the last match, so the newest state wins should several
  // match later.
  out.push_back(mine);
  return out;
}

}  // namespace tivanpub
