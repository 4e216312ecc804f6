// Text on the chart's cell grid: UTF-8 decoded and measured by the C
// library (mbrtowc, wcwidth) under a UTF-8 character type of its own, so
// the exports, which set no locale, name files as the chart does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tivanview {

// Logical colours; the writer maps them to the terminal's.
enum Colour : uint8_t {
  kNormal = 0,
  kChannelColour = 1,  // 1 + channel, up to 16
  kAxis = 17,
  kDim = 18,
  kWarn = 19,
  kTitle = 20,
};

// The right half of a wide character: the writer skips it.
constexpr char32_t kWideRight = 0xFFFFFFFF;

struct Cell {
  char32_t ch = U' ';
  uint8_t colour = kNormal;
  bool reverse = false;
  bool operator==(const Cell&) const = default;
};

// The columns a text takes on the terminal (wide characters two, controls
// as their escapes).
int text_width(std::string_view utf8);
// A name as it may be shown: control characters and invalid bytes as \xNN.
std::string printable(std::string_view bytes);
// The bytes of the first character of s (1 for an invalid byte).
size_t char_bytes(std::string_view s);

class Grid {
 public:
  Grid(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  Cell& at(int x, int y) { return cells_[static_cast<size_t>(y * width_ + x)]; }
  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y * width_ + x)]; }
  // Writes UTF-8 text from (x, y), clipped at the right edge (a wide
  // character that does not fit whole is left out); returns the column after
  // it.
  int text(int x, int y, std::string_view utf8, uint8_t colour = kNormal);
  // Row y as UTF-8, trailing blanks dropped.
  std::string line(int y) const;

 private:
  int width_, height_;
  std::vector<Cell> cells_;
};

}  // namespace tivanview
