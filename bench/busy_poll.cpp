// Reference sampler for the logger's timing figures: polls the clock back to
// back, and at every second boundary shows one log row (same layout as the
// logger's) on stdout, then appends it to FILE and syncs it. Burns a whole
// core by design.
//   busy_poll FILE SAMPLES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: busy_poll FILE SAMPLES\n");
    return 2;
  }
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  int samples = std::atoi(argv[2]);
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t last = ts.tv_sec;
  for (int taken = 0; taken < samples;) {
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec == last) continue;
    last = ts.tv_sec;
    tm t;
    localtime_r(&ts.tv_sec, &t);
    char row[128];
    int n = std::snprintf(row, sizeof row, "%02d %02d %02d", t.tm_hour, t.tm_min, t.tm_sec);
    for (int ch = 0; ch < 16; ++ch) n += std::snprintf(row + n, sizeof row - n, "  %03d", 128);
    n += std::snprintf(row + n, sizeof row - n, "\r\n");
    if (write(1, row, n) != n || write(fd, row, n) != n || fdatasync(fd) != 0) {
      std::perror("write");
      return 1;
    }
    ++taken;
  }
  close(fd);
  return 0;
}
