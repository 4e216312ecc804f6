#include "viewer/text.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace tivanview {
namespace {

// The UTF-8 character type, made once; the calling thread's locale switched
// to it while a text is decoded, and back after.
class Utf8Scope {
 public:
  Utf8Scope() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 != nullptr) before_ = uselocale(utf8);
  }
  ~Utf8Scope() {
    if (before_ != nullptr) uselocale(before_);
  }
  Utf8Scope(const Utf8Scope&) = delete;
  Utf8Scope& operator=(const Utf8Scope&) = delete;

 private:
  locale_t before_ = nullptr;
};

constexpr char32_t kInvalid = 0xFFFD;

// The character at s[i] (within a Utf8Scope); an invalid or cut byte is
// kInvalid with n = 1.
char32_t decode(std::string_view s, size_t i, size_t& n) {
  mbstate_t st{};
  wchar_t wc = 0;
  const size_t r = mbrtowc(&wc, s.data() + i, s.size() - i, &st);
  if (r == 0) {  // a NUL byte
    n = 1;
    return 0;
  }
  if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
    n = 1;
    return kInvalid;
  }
  n = r;
  return static_cast<char32_t>(wc);
}

// Terminal columns of a character: the C library's, a control one column
// (it is shown escaped or replaced).
int char_width(char32_t c) {
  const int w = wcwidth(static_cast<wchar_t>(c));
  return w < 0 ? 1 : w;
}

bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

}  // namespace

size_t char_bytes(std::string_view s) {
  if (s.empty()) return 0;
  Utf8Scope utf8;
  size_t n;
  decode(s, 0, n);
  return n;
}

std::string printable(std::string_view s) {
  Utf8Scope utf8;
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    const char32_t c = decode(s, i, n);
    if (is_control(c) || (c == kInvalid && n == 1)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[i]));
      out += buf;
    } else if (s[i] == '\\') {
      out += "\\\\";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

int text_width(std::string_view s) {
  Utf8Scope utf8;
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    w += char_width(decode(s, i, n));
    i += n;
  }
  return w;
}

Grid::Grid(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      cells_(static_cast<size_t>(width_ * height_)) {}

int Grid::text(int x, int y, std::string_view s, uint8_t colour) {
  if (y < 0 || y >= height_) return x;
  Utf8Scope utf8;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t cp = decode(s, i, n);
    i += n;
    if (is_control(cp)) cp = kInvalid;
    const int w = char_width(cp);
    if (w == 0) continue;
    if (x >= 0 && x + w <= width_) {
      at(x, y) = Cell{cp, colour, false};
      if (w == 2) at(x + 1, y) = Cell{kWideRight, colour, false};
    }
    x += w;
  }
  return x;
}

std::string Grid::line(int y) const {
  Utf8Scope utf8;
  std::string out;
  for (int x = 0; x < width_; ++x) {
    const char32_t c = at(x, y).ch;
    if (c == kWideRight) continue;
    char buf[MB_LEN_MAX];
    mbstate_t st{};
    const size_t n = wcrtomb(buf, static_cast<wchar_t>(c), &st);
    if (n == static_cast<size_t>(-1))
      out += '?';
    else
      out.append(buf, n);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace tivanview
