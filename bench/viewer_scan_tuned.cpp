// Reference for tivanview's open time: the tightest whole-file scan of the
// project's own. Maps the file and runs the viewer's fused row loop (row
// check, time of day, each channel's minimum, maximum and sum) over all of
// it in one go, with none of the viewer's bookkeeping (no chunked reads, no
// blocks, no timeline, no chart). With --portable, the portable loop
// (what ARM and other targets without SSE2 run) instead of the SIMD one.
//   tivan_viewer_scan_tuned [--portable] FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "viewer/scan.h"

int main(int argc, char** argv) {
  const bool portable = argc == 3 && std::strcmp(argv[1], "--portable") == 0;
  if (argc != 2 && !portable) return 2;
  const auto scan = portable ? tivanview::scan_rows_portable : tivanview::scan_rows;
  const int fd = open(argv[argc - 1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const size_t n = static_cast<size_t>(st.st_size);
  size_t rows = 0;
  tivanview::Summary all;
  if (n > 0) {
    void* map = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return 1;
    const char* p = static_cast<const char*>(map);
    const size_t total = n / tivanview::kRowBytes;
    // scan_rows reads up to kScanSlack bytes past a row: the last row is
    // scanned from a copy, since a file of whole pages has nothing mapped
    // after it (a read there is SIGBUS).
    const size_t from_map = total > 0 ? total - 1 : 0;
    constexpr size_t kChunk = 1 << 16;
    std::vector<int32_t> tods(kChunk);
    while (rows < from_map) {
      const size_t want = std::min(kChunk, from_map - rows);
      const size_t got = scan(p + rows * tivanview::kRowBytes, want, tivanview::kRowBytes,
                              tods.data(), all, nullptr, false);
      rows += got;
      if (got < want) break;
    }
    if (rows == from_map && total > 0) {
      char last[tivanview::kRowBytes + tivanview::kScanSlack] = {};
      std::memcpy(last, p + rows * tivanview::kRowBytes, tivanview::kRowBytes);
      rows += scan(last, 1, tivanview::kRowBytes, tods.data(), all, nullptr, false);
    }
    munmap(map, n);
  }
  close(fd);
  std::printf("%zu rows, channel 0 sum %llu\n", rows, static_cast<unsigned long long>(all.sum[0]));
  return 0;
}
