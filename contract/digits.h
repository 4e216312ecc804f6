// Decimal digits read as a number: the one parser of fixed-width fields (the
// log row, the start stamp) and of short digit strings (a chip's line, a
// device number); and two digits written.
#pragma once
#include <cstddef>
#include <string_view>

namespace contract {

// Exactly the n bytes at p, each a decimal digit, as a number (n at most 9);
// false, value untouched, when one is not a digit.
inline bool fixed_digits(const char* p, size_t n, int* value) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

// The two or three bytes at p, already known to be decimal digits, as a
// number: no checks, for the fast paths that check every byte at once beside
// them. In closed form, the '0's taken off as one constant: the scans' inner
// loops run measurably slower with a loop over the digits.
inline unsigned known_two_digits(const char* p) {
  return static_cast<unsigned char>(p[0]) * 10u + static_cast<unsigned char>(p[1]) - '0' * 11u;
}
inline unsigned known_three_digits(const char* p) {
  return static_cast<unsigned char>(p[0]) * 100u + static_cast<unsigned char>(p[1]) * 10u +
         static_cast<unsigned char>(p[2]) - '0' * 111u;
}

// The two digits of v % 100 at o; returns the place after them.
inline char* put_two_digits(char* o, int v) {
  o[0] = static_cast<char>('0' + v / 10 % 10);
  o[1] = static_cast<char>('0' + v % 10);
  return o + 2;
}

// One to max_digits (at most 9) decimal digits and nothing else: no sign, no
// space.
inline bool parse_digits(std::string_view text, size_t max_digits, int* value) {
  return !text.empty() && text.size() <= max_digits && max_digits <= 9 &&
         fixed_digits(text.data(), text.size(), value);
}

}  // namespace contract
