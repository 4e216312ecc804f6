// A test's own time zone: TZ set for the life of the object, the one found
// (or none) put back after it.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

namespace tivan_test {

class FixedZone {
 public:
  explicit FixedZone(const char* tz) {
    if (const char* found = std::getenv("TZ")) saved_ = found, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~FixedZone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  FixedZone(const FixedZone&) = delete;
  FixedZone& operator=(const FixedZone&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace tivan_test
