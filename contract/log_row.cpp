/*
 * Writes log rows and checks them when they are read. check_row tries parse_fast, which tests the
 * layout by whole words and then the ranges; only a refused row goes on to find_fault, which walks
 * the fields in order and names the first bad one. The put functions fill fixed places in the
 * caller's buffer and add no terminating zero.
 */
#include "contract/log_row.h"

#include "contract/digits.h"
#include "contract/row_masks.h"

namespace contract {
namespace {

// The 88 bytes before the line end as eleven 64-bit words, which a whole
// word's test checks at once.
constexpr size_t kWords = (kRowBytes - kRowEndBytes) / 8;
static_assert(kWords * 8 == kRowBytes - kRowEndBytes);
constexpr WordMasks<kWords> kMasks = word_masks<kWords>(kCrLfRowMasks);

// The fast path for well-formed rows: the layout of every byte at once, then
// the ranges.
bool ends_right(const char* p, LineEnd end) {
  const char* e = p + kRowBytes - kRowEndBytes;
  // With kLf, e[1] is not read, so such a row may be the last byte of its buffer.
  return end == LineEnd::kLf ? e[0] == '\n' : e[0] == '\r' && e[1] == '\n';
}

bool parse_fast(const char* p, Row& row, LineEnd end) {
  if (!ends_right(p, end)) return false;
  // Must come before known_three_digits, which does not check its bytes.
  if (row_words_bad(p, kMasks)) return false;
  const RowClock t = row_clock(p);
  if (!t.in_range()) return false;
  for (int k = 0; k < kChannels; ++k) {
    const unsigned v = known_three_digits(p + reading_digits_at(k));
    if (v > 255) return false;
    // A row refused at channel 5 has already changed ch[0] to ch[4]; tod is set only on success.
    row.ch[k] = static_cast<uint8_t>(v);
  }
  row.tod = t.seconds();
  return true;
}

// Which field of a row the fast path refused.
RowCheck find_fault(const char* p) {
  int h, m, s;
  // The range tests come last because fixed_digits sets h, m and s only when it succeeds.
  if (!fixed_digits(p, 2, &h) || p[2] != ' ' || !fixed_digits(p + 3, 2, &m) || p[5] != ' ' ||
      !fixed_digits(p + 6, 2, &s) || h > 23 || m > 59 || s > 59)
    return {RowFault::kTime, 0};
  for (int c = 0; c < kChannels; ++c) {
    const char* f = p + kRowTimeBytes + kReadingBytes * c;
    int v;
    if (f[0] != ' ' || f[1] != ' ' || !fixed_digits(p + reading_digits_at(c), kReadingDigits, &v) ||
        v > 255)
      return {RowFault::kReading, c};
  }
  return {RowFault::kEnd, 0};
}

}  // namespace

void put_row_time(char* row, int h, int m, int s) {
  char* o = put_two_digits(row, h);
  *o++ = ' ';
  o = put_two_digits(o, m);
  *o++ = ' ';
  put_two_digits(o, s);
}

void put_reading(char* at, uint8_t reading) {
  at[0] = ' ';
  at[1] = ' ';
  // 7 is written as 0 and then 07, so the field keeps its width.
  at[2] = static_cast<char>('0' + reading / 100);
  put_two_digits(at + 3, reading % 100);
}

void put_row_end(char* at) {
  at[0] = '\r';
  at[1] = '\n';
}

void format_row(const Row& row, char* out) {
  // A tod of 45296 gives 12, 754 % 60 = 34 and 56.
  put_row_time(out, row.tod / 3600, row.tod / 60 % 60, row.tod % 60);
  for (int k = 0; k < kChannels; ++k)
    put_reading(out + kRowTimeBytes + kReadingBytes * k, row.ch[k]);
  put_row_end(out + kRowBytes - kRowEndBytes);
}

RowCheck check_row(const char* p, Row& row, LineEnd end) {
  if (parse_fast(p, row, end)) return {};
  return find_fault(p);
}

std::string row_fault_text(const RowCheck& check) {
  switch (check.fault) {
    case RowFault::kNone:
      break;
    case RowFault::kTime:
      return "does not start with a time of day \"HH MM SS\"";
    case RowFault::kReading:
      return "reading " + std::to_string(check.channel) +
             " is not two spaces and three digits 000-255";
    case RowFault::kEnd:
      return "does not end in CR LF after the 16th reading";
  }
  return "is a row";
}

}  // namespace contract
