/*
 * Picks an export's format from a file name and writes it either to an open descriptor or to a new
 * file. CSV and PNG go straight to the descriptor, while statistics and SVG go through a stdio
 * stream. Failures travel in errno until export_to_file turns them into a message.
 */
#include "viewer/export_file.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "viewer/output.h"

namespace tivanview {

// Case is ignored, and a name that is only the ending, such as ".csv", has no format.
std::optional<Format> format_of(const std::string& path) {
  const auto ends = [&](const char* e) {
    const size_t n = std::strlen(e);
    return path.size() > n && strcasecmp(path.c_str() + path.size() - n, e) == 0;
  };
  if (ends(".csv")) return Format::kCsv;
  if (ends(".svg")) return Format::kSvg;
  if (ends(".png")) return Format::kPng;
  return std::nullopt;
}

bool write_export(Format f, const Series& s, const std::string& name, const ExportOptions& e,
                  int fd) {
  if (f == Format::kCsv) return write_csv(s, e, fd);
  Picture pic;
  if (f != Format::kStats && !chart_picture(s, name, e, pic)) return false;
  if (f == Format::kPng) return write_png(pic, fd);
  std::FILE* out = stdout;
  if (fd != STDOUT_FILENO) {
    // The stream gets a duplicate, so that fclose leaves the caller's descriptor open.
    const int copy = dup(fd);
    if (copy < 0 || (out = fdopen(copy, "w")) == nullptr) {
      const int failed = errno;
      if (copy >= 0) close(copy);
      errno = failed;
      return false;
    }
  }
  bool ok = f == Format::kStats ? write_stats(s, name, e, out) : write_svg(pic, out);
  int err = ok ? 0 : errno;
  // Buffered text may fail to be written only here or in fclose; the first failure's errno is
  // kept.
  if (std::fflush(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (out != stdout && std::fclose(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  errno = err;
  return ok;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool export_to_file(Format f, const Series& s, const std::string& name, const ExportOptions& e,
                    const std::string& path, std::string& error) {
  Output out;
  if (!out.open(path, error)) return false;
  // Cleared so that a failure which sets no errno is reported as EIO, not as some older error.
  errno = 0;
  bool ok = write_export(f, s, name, e, out.fd());
  int err = ok ? 0 : (errno != 0 ? errno : EIO);
  if (!out.close() && ok) {
    ok = false;
    err = errno;
  }
  if (ok) return true;
  out.discard();
  error = s.read_error() != 0
              ? "the log could not be read: " + std::string(std::strerror(s.read_error()))
              : std::strerror(err);
  return false;
}

}  // namespace tivanview
