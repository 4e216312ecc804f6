// Reference for tivanview's open time: map a file and read every byte once
// (counting its line ends with memchr): the least that any reader of the
// whole file does.
//   tivan_viewer_scan_ref FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const size_t n = static_cast<size_t>(st.st_size);
  size_t lines = 0;
  if (n > 0) {
    void* map = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return 1;
    const char* p = static_cast<const char*>(map);
    const char* end = p + n;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
      ++lines;
      ++p;
    }
    munmap(map, n);
  }
  close(fd);
  std::printf("%zu\n", lines);
  return 0;
}
