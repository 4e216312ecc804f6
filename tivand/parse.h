// The number parsers the card back ends and their options share; digits
// are the contract's.
#pragma once
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "contract/digits.h"

namespace tivand {

// A finite decimal number and nothing else: no white space before or after.
inline bool parse_number(const std::string& text, double* v) {
  if (text.empty() || text.find_first_of(" \t\n\r\f\v") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  *v = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(*v);
}

// One to max_digits decimal digits and nothing else (no sign, no space).
using contract::parse_digits;

}  // namespace tivand
