// An LD_PRELOAD shim for the benchmarks: a slow ADC and a disk that stalls.
//   TIVAN_SLOW_READ=TEXT   preads of files whose path contains TEXT and ends
//                          in "_raw" take 5-125 ms each (a conversion)
//   TIVAN_STALL_SYNC=S:P   fdatasync and fsync called in the first S seconds
//                          of every P (of the realtime clock) wait until
//                          those S seconds are over
// The shim defines the C library's own symbols, pread and pread64 both, so
// it takes the library's declarations as they are, without the build's
// 64-bit offset and time redirections (which would make pread pread64).
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

thread_local unsigned seed;

void sleep_us(long long us) {
  timespec ts = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void maybe_slow(int fd) {
  const char* text = getenv("TIVAN_SLOW_READ");
  if (!text || !*text) return;
  char link[64], path[512];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 4) return;
  path[n] = '\0';
  if (!strstr(path, text) || strcmp(path + n - 4, "_raw") != 0) return;
  if (seed == 0)
    seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(reinterpret_cast<size_t>(&seed));
  sleep_us(5000 + static_cast<long long>(rand_r(&seed) % 121) * 1000);
}

void maybe_stall() {
  const char* spec = getenv("TIVAN_STALL_SYNC");
  int s = 0, p = 0;
  if (!spec || sscanf(spec, "%d:%d", &s, &p) != 2 || s <= 0 || p <= s) return;
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return;  // past 2038 with a 32-bit time_t
  const long long in = static_cast<long long>(now.tv_sec % p) * 1000000 + now.tv_nsec / 1000;
  if (in < static_cast<long long>(s) * 1000000) sleep_us(static_cast<long long>(s) * 1000000 - in);
}

using pread_fn = ssize_t (*)(int, void*, size_t, off_t);
using pread64_fn = ssize_t (*)(int, void*, size_t, off64_t);
using sync_fn = int (*)(int);

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static pread_fn real;
  if (!real) real = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread"));
  maybe_slow(fd);
  return real(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static pread64_fn real;
  if (!real) real = reinterpret_cast<pread64_fn>(dlsym(RTLD_NEXT, "pread64"));
  maybe_slow(fd);
  return real(fd, buf, count, offset);
}

int fdatasync(int fd) {
  static sync_fn real;
  if (!real) real = reinterpret_cast<sync_fn>(dlsym(RTLD_NEXT, "fdatasync"));
  maybe_stall();
  return real(fd);
}

int fsync(int fd) {
  static sync_fn real;
  if (!real) real = reinterpret_cast<sync_fn>(dlsym(RTLD_NEXT, "fsync"));
  maybe_stall();
  return real(fd);
}

}  // extern "C"
