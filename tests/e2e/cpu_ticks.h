// A process's CPU time, to show that a wait sleeps.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace e2e {

// The process's user and system CPU time in clock ticks.
inline long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// The CPU ticks the process whose pid the file holds spends in the next
// `span`; -1 when the file names none.
inline long ticks_during(const std::string& pid_file, std::chrono::milliseconds span) {
  std::ifstream in(pid_file);
  pid_t pid = -1;
  if (!(in >> pid) || pid <= 0) return -1;
  const long before = cpu_ticks(pid);
  std::this_thread::sleep_for(span);
  return cpu_ticks(pid) - before;
}

}  // namespace e2e
