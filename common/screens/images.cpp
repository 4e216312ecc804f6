// The five screen images, described as frames, lines, texts and colour runs at
// 1-based screen rows and columns and built into cell arrays at compile time.
// Any cell put outside the screen stops the build.
#include "common/screens/images.h"

namespace {

// ---- attributes ----
constexpr uint8_t kYellowOnBlue = 0x1E;
constexpr uint8_t kWhiteOnBlue = 0x1F;
constexpr uint8_t kGreyOnBlue = 0x17;
constexpr uint8_t kGreenOnBlue = 0x1A;
constexpr uint8_t kCyanOnBlue = 0x1B;
constexpr uint8_t kYellowOnRed = 0x4E;
constexpr uint8_t kWhiteOnRed = 0x4F;
constexpr uint8_t kBlackOnGrey = 0x70;

// ---- code page 437 line characters ----
constexpr uint8_t kTopLeft = 0xDA;
constexpr uint8_t kTopRight = 0xBF;
constexpr uint8_t kBottomLeft = 0xC0;
constexpr uint8_t kBottomRight = 0xD9;
constexpr uint8_t kHorizontal = 0xC4;
constexpr uint8_t kVertical = 0xB3;
constexpr uint8_t kLeftTee = 0xC3;
constexpr uint8_t kRightTee = 0xB4;

struct Image {
  uint8_t cells[kImageBytes] = {};  // the last byte stays zero

  constexpr void put(int row, int col, uint8_t ch, uint8_t attr) {
    if (row < 1 || row > 25 || col < 1 || col > 80) throw "cell outside the screen";
    const int at = ((row - 1) * 80 + (col - 1)) * 2;
    cells[at] = ch;
    cells[at + 1] = attr;
  }
  // `len` copies of one character from (row, col).
  constexpr void run(int row, int col, int len, uint8_t ch, uint8_t attr) {
    for (int i = 0; i < len; ++i) put(row, col + i, ch, attr);
  }
  // Blanks in an attribute over cols first-last of a row.
  constexpr void blank(int row, int first, int last, uint8_t attr) {
    run(row, first, last - first + 1, ' ', attr);
  }
  constexpr void text(int row, int col, uint8_t attr, const char* s) {
    for (int i = 0; s[i] != '\0'; ++i) put(row, col + i, static_cast<uint8_t>(s[i]), attr);
  }
  // Horizontal line from col first to col last with its two end characters.
  constexpr void line(int row, int first, int last, uint8_t left_end, uint8_t right_end,
                      uint8_t attr) {
    put(row, first, left_end, attr);
    run(row, first + 1, last - first - 1, kHorizontal, attr);
    put(row, last, right_end, attr);
  }
  // Single-line box, its inside untouched.
  constexpr void box(int top, int left, int bottom, int right, uint8_t attr) {
    line(top, left, right, kTopLeft, kTopRight, attr);
    for (int r = top + 1; r < bottom; ++r) {
      put(r, left, kVertical, attr);
      put(r, right, kVertical, attr);
    }
    line(bottom, left, right, kBottomLeft, kBottomRight, attr);
  }
  // A full-width separator joining the screen frame.
  constexpr void separator(int row, uint8_t attr) { line(row, 1, 80, kLeftTee, kRightTee, attr); }
  // Whole screen of blanks in one attribute.
  constexpr void clear(uint8_t attr) {
    for (int r = 1; r <= 25; ++r) blank(r, 1, 80, attr);
  }
};

// ---- logo banner ----
// Block letters three rows high, drawn with box-drawing characters as they
// look on screen; each stroke maps to its code page 437 code.
struct Glyph {
  char letter;
  const char* rows[3];
};

// clang-format off
constexpr Glyph kGlyphs[] = {
    {'T', {"─╥─",
           " ║ ",
           " ╨ "}},
    {'I', {"╥",
           "║",
           "╨"}},
    {'V', {"╥  ╥",
           "╙╖╓╜",
           " ╙╜ "}},
    {'A', {"╓─╖",
           "╟─╢",
           "╨ ╨"}},
    {'N', {"╥\\ ╥",
           "║ \\║",
           "╨  ╨"}},
    {'M', {"╓─┬─╖",
           "║ ║ ║",
           "╨ ╨ ╨"}},
    {'E', {"╓──",
           "╟─ ",
           "╙──"}},
    {'R', {"╓─╖",
           "╟─╜",
           "╨ \\"}},
    {'L', {"╥  ",
           "║  ",
           "╙──"}},
    {'O', {"╓─╖",
           "║ ║",
           "╙─╜"}},
    {'G', {"╓──",
           "║═╖",
           "╙─╜"}},
    {' ', {"", "", ""}},  // words are two columns apart
};
// clang-format on

constexpr const Glyph& glyph(char letter) {
  for (const Glyph& g : kGlyphs)
    if (g.letter == letter) return g;
  throw "letter without a glyph";
}

struct Stroke {
  char32_t code;  // Unicode
  uint8_t cp437;
};
constexpr Stroke kStrokes[] = {
    {U'╢', 0xB6}, {U'╖', 0xB7}, {U'║', 0xBA}, {U'╜', 0xBD}, {U'╟', 0xC7}, {U'╨', 0xD0},
    {U'╥', 0xD2}, {U'╙', 0xD3}, {U'╓', 0xD6}, {U'─', 0xC4}, {U'┬', 0xC2}, {U'═', 0xCD},
};

// Code page 437 code of the stroke that starts at s[i]; `len` gets its UTF-8
// length.
constexpr uint8_t stroke(const char* s, int i, int& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 == ' ' || b0 == '\\') {
    len = 1;
    return b0;
  }
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if ((b0 & 0xF0) != 0xE0) throw "stroke outside the banner's character set";
  len = 3;
  const char32_t code = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
  for (const Stroke& st : kStrokes)
    if (st.code == code) return st.cp437;
  throw "stroke outside the banner's character set";
}

// Draws `word` on rows top..top+2 from col `left`, one blank column between
// letters and two between words; returns the last column drawn.
constexpr int banner(Image& im, int top, int left, const char* word, uint8_t attr) {
  int col = left;
  for (int k = 0; word[k] != '\0'; ++k) {
    const Glyph& g = glyph(word[k]);
    int width = 0;
    for (int r = 0; r < 3; ++r) {
      int c = col;
      for (int i = 0, len = 0; g.rows[r][i] != '\0'; i += len)
        im.put(top + r, c++, stroke(g.rows[r], i, len), attr);
      if (r > 0 && c - col != width) throw "glyph rows of unequal width";
      width = c - col;
    }
    col += width + 1;
  }
  return col - 2;
}

// ---- screens ----
struct LogoTexts {
  const char* banner;
  int banner_left;
  const char* version;
  const char* date;
  const char* package;
};

constexpr Image logo(const LogoTexts& t) {
  Image im;
  im.clear(kYellowOnBlue);
  im.box(1, 1, 25, 80, kYellowOnBlue);
  banner(im, 3, t.banner_left, t.banner, kYellowOnBlue);
  im.text(4, 61, kYellowOnBlue, t.version);
  im.text(5, 61, kYellowOnBlue, t.date);
  im.text(9, 29, kYellowOnBlue, t.package);
  im.text(10, 39, kYellowOnBlue, "for");
  im.text(11, 23, kYellowOnBlue, "the TIVAN analog to digital converter");
  im.text(15, 27, kWhiteOnRed, " Press Any Key to Continue ");
  return im;
}

// Frame, title bar and top separator of the three working screens.
constexpr Image working_screen(int title_col, const char* title) {
  Image im;
  im.clear(kYellowOnBlue);
  im.box(1, 1, 25, 80, kWhiteOnBlue);
  im.blank(2, 2, 79, kYellowOnRed);
  im.text(2, title_col, kYellowOnRed, title);
  im.separator(3, kWhiteOnBlue);
  return im;
}

constexpr Image timscreen() {
  Image im = working_screen(25, "TIVAN Timer");
  // Bar box; the bar itself goes on row 7 cols 8-71.
  im.box(6, 5, 8, 75, kWhiteOnBlue);
  im.blank(7, 6, 73, kGreenOnBlue);
  im.blank(7, 74, 74, kWhiteOnBlue);
  // Statistics lines go on rows 9-18 from col 7, on the plain interior.
  im.text(25, 29, kYellowOnRed, " Press ANY KEY to Quit ");
  return im;
}

constexpr Image logparm() {
  Image im = working_screen(22, "TIVAN Logger");
  im.separator(22, kWhiteOnBlue);
  im.text(4, 28, kYellowOnBlue, "Select Logging Parameters");

  im.text(6, 13, kCyanOnBlue, "Log File Name:");
  im.blank(6, 28, 75, kBlackOnGrey);

  im.text(11, 15, kCyanOnBlue, "Sample Time:");
  im.blank(11, 28, 32, kBlackOnGrey);
  im.text(11, 35, kYellowOnBlue, "Hrs (0-35000)");
  im.blank(12, 28, 32, kBlackOnGrey);
  im.text(12, 35, kYellowOnBlue, "Min (0-59)");
  im.blank(13, 28, 32, kBlackOnGrey);
  im.text(13, 35, kYellowOnBlue, "Sec (0-59)");

  im.text(15, 19, kCyanOnBlue, "Trigger:");
  im.blank(15, 28, 28, kBlackOnGrey);
  im.text(15, 35, kGreyOnBlue, "0=Keyboard");
  im.text(16, 35, kGreyOnBlue, "1=Soft");
  im.text(17, 35, kGreyOnBlue, "2=External");

  im.text(19, 8, kCyanOnBlue, "Soft Trigger Value:");
  im.blank(19, 28, 30, kBlackOnGrey);
  im.text(19, 35, kYellowOnBlue, "(0-255)");
  im.text(19, 43, kGreyOnBlue, "On channel 1 only");

  im.text(21, 9, kCyanOnBlue, "Number of Samples:");
  im.blank(21, 28, 39, kBlackOnGrey);
  im.text(21, 42, kGreyOnBlue, "0=Continuous");

  im.text(23, 4, kYellowOnBlue, "Esc");
  im.text(23, 11, kYellowOnBlue, "= Abort");
  im.text(23, 28, kYellowOnBlue, "F10 = Start Logging");
  im.text(24, 4, kYellowOnBlue, "Return = Next Field");
  return im;
}

constexpr Image logscrn() {
  Image im = working_screen(22, "TIVAN Logger");
  // Header labels, right-aligned to col 16 or col 61, and their value slots.
  im.text(4, 12, kYellowOnBlue, "File:");
  im.blank(4, 17, 78, kWhiteOnBlue);
  im.text(5, 8, kYellowOnBlue, "Interval:");
  im.blank(5, 18, 46, kWhiteOnBlue);
  im.blank(5, 48, 48, kWhiteOnBlue);
  im.text(5, 49, kYellowOnBlue, "Trigger Type:");
  im.blank(5, 63, 78, kWhiteOnBlue);
  im.text(6, 12, kYellowOnBlue, "Pace:");
  im.blank(6, 18, 47, kWhiteOnBlue);
  im.text(6, 48, kYellowOnBlue, "Trigger Value:");
  im.blank(6, 63, 78, kWhiteOnBlue);
  im.text(7, 2, kYellowOnBlue, "No. of Samples:");
  im.blank(7, 17, 46, kWhiteOnBlue);
  im.blank(7, 58, 60, kWhiteOnBlue);
  im.blank(7, 63, 78, kWhiteOnBlue);

  // Separator with the run state slot.
  im.separator(8, kWhiteOnBlue);
  im.blank(8, 34, 46, kWhiteOnRed);

  // Column header: the time, then channels 00-15 four columns apart.
  im.text(9, 5, kYellowOnBlue, "Time");
  for (int k = 0; k < 16; ++k) {
    im.put(9, 16 + 4 * k, static_cast<uint8_t>('0' + k / 10), kYellowOnBlue);
    im.put(9, 17 + 4 * k, static_cast<uint8_t>('0' + k % 10), kYellowOnBlue);
  }
  im.separator(10, kWhiteOnBlue);

  // Data area.
  for (int r = 11; r <= 22; ++r) im.blank(r, 2, 79, kWhiteOnBlue);

  // Key help under its labelled separator.
  im.separator(23, kWhiteOnBlue);
  im.text(23, 37, kWhiteOnBlue, " Press ");
  im.blank(24, 2, 79, kWhiteOnBlue);
  im.text(24, 16, kWhiteOnBlue, "Q to quit");
  im.text(24, 35, kWhiteOnBlue, "P to pause");
  im.text(24, 55, kWhiteOnBlue, "Any key to resume");
  return im;
}

constexpr Image kLogondataImage =
    logo({"TIVAN TIMER", 19, "Version 1.0", "September 1991", "A simple timing package"});
constexpr Image kLogonImage =
    logo({"TIVAN LOGGER", 16, "Version 1.0E", "November 1992", "A simple logging package"});
constexpr Image kTimscreenImage = timscreen();
constexpr Image kLogparmImage = logparm();
constexpr Image kLogscrnImage = logscrn();

// The banners must stay within their columns.
constexpr int banner_end(const char* word, int left) {
  Image scratch;
  return banner(scratch, 3, left, word, kYellowOnBlue);
}
static_assert(banner_end("TIVAN TIMER", 19) <= 58);
static_assert(banner_end("TIVAN LOGGER", 16) <= 59);

}  // namespace

constinit const uint8_t (&LOGONDATA)[kImageBytes] = kLogondataImage.cells;
constinit const uint8_t (&TIMSCREEN)[kImageBytes] = kTimscreenImage.cells;
constinit const uint8_t (&LOGON)[kImageBytes] = kLogonImage.cells;
constinit const uint8_t (&LOGPARM)[kImageBytes] = kLogparmImage.cells;
constinit const uint8_t (&LOGSCRN)[kImageBytes] = kLogscrnImage.cells;
