// tivanpub's files checked before it starts: the password file and the CA
// file, each a regular file read without blocking (a FIFO there would hang
// the start), and the log file's owner.
#pragma once

#include <string>

namespace tivanpub {

// The longest password MQTT carries (a two-byte length).
constexpr size_t kMaxPassword = 65535;

// The password: the first line of file (CR LF or LF ended, or the whole
// file). False with one line when the file cannot be read, is not a regular
// file or holds a line longer than MQTT allows; *warning says when users
// other than its owner can read it.
bool read_password_file(const std::string& file, std::string* out, std::string* why,
                        std::string* warning);

// Whether a CA file can be read (a regular file); false with the reason.
bool check_ca_file(const std::string& file, std::string* why);

// Whether uid, the owner of a followed file, is this user: a file another
// user planted under the followed name in a shared folder is not published
// with this user's credentials. False with the reason.
bool owned_by_me(unsigned uid, std::string* why);

}  // namespace tivanpub
