// Reference for tivanview's open time: the tightest whole-file scan of the
// project's own. Maps the file and runs the viewer's fused row loop (row
// check, time of day, each channel's minimum, maximum and sum) over all of
// it in one go, with none of the viewer's bookkeeping (no chunked reads, no
// blocks, no timeline, no chart).
//   tivan_viewer_scan_tuned FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "viewer/scan.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const size_t n = static_cast<size_t>(st.st_size);
  size_t rows = 0;
  tivanview::Summary all;
  if (n > 0) {
    // kScanSlack bytes past the end are read (and ignored): map a page more.
    void* map =
        mmap(nullptr, n + tivanview::kScanSlack, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return 1;
    const char* p = static_cast<const char*>(map);
    const size_t total = n / tivanview::kRowBytes;
    constexpr size_t kChunk = 1 << 16;
    std::vector<int32_t> tods(kChunk);
    while (rows < total) {
      const size_t want = std::min(kChunk, total - rows);
      const size_t got = tivanview::scan_rows(p + rows * tivanview::kRowBytes, want,
                                              tivanview::kRowBytes, tods.data(), all);
      rows += got;
      if (got < want) break;
    }
    munmap(map, n + tivanview::kScanSlack);
  }
  close(fd);
  std::printf("%zu rows, channel 0 sum %llu\n", rows, static_cast<unsigned long long>(all.sum[0]));
  return 0;
}
