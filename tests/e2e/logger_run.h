// What the logger's end-to-end tests share: the fixed card they log and the
// rows it gives.
#pragma once
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace logger_e2e {

inline constexpr uint8_t kValues[16] = {0,  7,  255, 3,   40,  50,  60,  70,
                                        80, 90, 100, 110, 120, 130, 140, 150};

// The --card argument of a driver that reads kValues.
inline std::string card_arg() {
  std::string s = "fixed:";
  for (int k = 0; k < 16; ++k) s += (k ? "," : "") + std::to_string(kValues[k]);
  return s;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The whole row the logger writes for a sample of kValues at h:m:s.
inline std::string expected_row(int h, int m, int s) {
  char want[128];
  int n = std::snprintf(want, sizeof want, "%02d %02d %02d", h, m, s);
  for (int k = 0; k < 16; ++k) n += std::snprintf(want + n, sizeof want - n, "  %03d", kValues[k]);
  std::snprintf(want + n, sizeof want - n, "\r\n");
  return want;
}

}  // namespace logger_e2e
