/*
 * Turns the bytes at the front of a terminal's input into one key at a time, giving the key and
 * the number of bytes it used. The terminal's own sequences are tried first, then the escape
 * sequences, then control codes, ASCII and UTF-8. An incomplete sequence uses 0 bytes, which asks
 * the caller to come back with more input or with final set. No state is kept between calls, so
 * the caller holds the bytes and drops those that were used.
 */
#include "platform/keyboard.h"

#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

namespace keyboard {

namespace {

// Zero bytes consumed means wait. With final set and at least one byte of input no path returns
// this, so a caller that loops until its buffer is empty gets on.
constexpr Decoded kNeedMore = {0, 0};

// Scan codes of an extended key without and with Shift, Ctrl and Alt.
struct ExtKey {
  int plain, shift, ctrl, alt;
};
constexpr ExtKey kUp = {72, 72, 141, 152};
constexpr ExtKey kDown = {80, 80, 145, 160};
constexpr ExtKey kLeft = {75, 75, 115, 155};
constexpr ExtKey kRight = {77, 77, 116, 157};
constexpr ExtKey kHome = {71, 71, 119, 151};
constexpr ExtKey kEnd = {79, 79, 117, 159};
constexpr ExtKey kPgUp = {73, 73, 132, 153};
constexpr ExtKey kPgDn = {81, 81, 118, 161};
constexpr ExtKey kIns = {82, 82, 146, 162};
constexpr ExtKey kDel = {83, 83, 147, 163};
constexpr ExtKey kCenter = {76, 76, 143, 76};
// F1 gives 59, 84, 94 and 104. F11 and F12 have codes in a separate range: F11 gives 133, 135, 137
// and 139.
constexpr ExtKey fkey(int n) {  // F1-F12
  return n <= 10 ? ExtKey{58 + n, 83 + n, 93 + n, 103 + n}
                 : ExtKey{122 + n, 124 + n, 126 + n, 128 + n};
}

// xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
int with_modifier(const ExtKey& k, int mod) {
  // An absent modifier comes in as -1 and counts as none. Where several are held, Alt or Meta wins
  // over Ctrl and Ctrl over Shift: 6 gives bits 5, Ctrl with Shift, and takes the Ctrl code.
  const int bits = mod > 1 ? mod - 1 : 0;
  if (bits & (2 | 8)) return ext(k.alt);
  if (bits & 4) return ext(k.ctrl);
  if (bits & 1) return ext(k.shift);
  return ext(k.plain);
}

// Alt+letter scan codes, a to z.
constexpr int kAltLetter[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

int alt_of(uint8_t c) {
  if (c >= 'a' && c <= 'z') return ext(kAltLetter[c - 'a']);
  if (c >= 'A' && c <= 'Z') return ext(kAltLetter[c - 'A']);
  // The digit row runs from 1 to 9 and then 0, so '1' is 120, '9' is 128 and '0' follows with 129.
  if (c >= '1' && c <= '9') return ext(120 + (c - '1'));
  if (c == '0') return ext(129);
  if (c == '-') return ext(130);
  if (c == '=') return ext(131);
  if (c == 0x7F || c == 8) return ext(14);  // Alt-Backspace
  if (c == '\r') return ext(28);            // Alt-Return
  if (c == '\t') return ext(165);           // Alt-Tab
  return kOtherKey;
}

// One UTF-8 character at b: a code page 437 code above 126, or kOtherKey.
Decoded decode_utf8(const uint8_t* b, int len, bool final) {
  const uint8_t c = b[0];
  int need;
  char32_t cp;
  // The narrower ranges set below refuse overlong forms, surrogates and values above U+10FFFF by
  // the second byte alone.
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, kOtherKey};  // stray continuation or invalid lead byte
  }
  for (int i = 1; i < need; ++i) {
    if (i >= len) return final ? Decoded{len, kOtherKey} : kNeedMore;
    const uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    // Uses only the bytes before the one that does not fit, which then starts a character or
    // sequence of its own.
    if (b[i] < min || b[i] > max) return {i, kOtherKey};
    // Each further byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, U+00E9.
    cp = (cp << 6) | (b[i] & 0x3F);
  }
  const int code = cp437::from_unicode(cp);
  // Codes up to 126 are refused, so that a symbol cannot pass for a control key or an ASCII
  // character.
  return {need, code > 126 ? code : kOtherKey};
}

// Parameters of a CSI sequence: up to two numbers, -1 where absent.
struct Params {
  int p[2] = {-1, -1};
  bool plain = true;  // digits and ';' only
};

Params parse_params(const uint8_t* b, int len) {
  Params ps;
  // "1;5" gives 1 and 5, ";5" gives -1 and 5; numbers after the second are skipped.
  int idx = 0;
  for (int i = 0; i < len; ++i) {
    const uint8_t c = b[i];
    if (c >= '0' && c <= '9') {
      if (idx < 2) {
        int& v = ps.p[idx];
        v = (v < 0 ? 0 : v) * 10 + (c - '0');
        // Capped at each digit, so that a long run of digits cannot overflow the int.
        if (v > 9999) v = 9999;
      }
    } else if (c == ';') {
      ++idx;
    } else {
      ps.plain = false;
    }
  }
  return ps;
}

const ExtKey* tilde_key(int n) {
  switch (n) {
    case 1:
    case 7:
      return &kHome;
    case 2:
      return &kIns;
    case 3:
      return &kDel;
    case 4:
    case 8:
      return &kEnd;
    case 5:
      return &kPgUp;
    case 6:
      return &kPgDn;
    default:
      break;
  }
  // Static, since the caller gets a pointer into it.
  static constexpr ExtKey kF[12] = {fkey(1), fkey(2), fkey(3), fkey(4),  fkey(5),  fkey(6),
                                    fkey(7), fkey(8), fkey(9), fkey(10), fkey(11), fkey(12)};
  // The numbering skips 16 and 22, hence the three offsets: 15 is F5, 17 is F6, 21 is F10 and 23
  // is F11.
  if (n >= 11 && n <= 15) return &kF[n - 11];
  if (n >= 17 && n <= 21) return &kF[n - 12];
  if (n == 23 || n == 24) return &kF[n - 13];
  return nullptr;
}

// Final letters shared by the CSI and SS3 forms; null for any other byte.
const ExtKey* letter_key(uint8_t f) {
  static constexpr ExtKey kF1to4[4] = {fkey(1), fkey(2), fkey(3), fkey(4)};
  switch (f) {
    case 'A':
      return &kUp;
    case 'B':
      return &kDown;
    case 'C':
      return &kRight;
    case 'D':
      return &kLeft;
    case 'E':
      return &kCenter;
    case 'H':
      return &kHome;
    case 'F':
      return &kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return &kF1to4[f - 'P'];
    default:
      return nullptr;
  }
}

// Longest CSI sequence waited for; anything longer is taken as unknown.
constexpr int kMaxSequence = 32;

Decoded decode_csi(const uint8_t* b, int len, bool final) {
  // The Linux console's F1-F5: ESC [ [ A-E.
  if (len >= 3 && b[2] == '[') {
    if (len < 4) return final ? Decoded{3, kOtherKey} : kNeedMore;
    if (b[3] >= 'A' && b[3] <= 'E') return {4, ext(fkey(b[3] - 'A' + 1).plain)};
    return {4, kOtherKey};
  }
  // Starts after ESC and '[', passes over the parameter bytes and then the intermediate bytes, and
  // so stops at the final byte or at the end of the input.
  int i = 2;
  while (i < len && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
  const int params_end = i;
  while (i < len && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
  if (i >= len) {
    // The length limit keeps a sequence that never ends from holding up the keys after it.
    if (final || len >= kMaxSequence) return {len, kOtherKey};
    return kNeedMore;
  }
  const uint8_t f = b[i];
  if (f < 0x40 || f > 0x7E) return {i, kOtherKey};  // broken off by another byte
  const Decoded unknown = {i + 1, kOtherKey};
  if (i != params_end) return unknown;  // intermediate bytes: no key of ours
  const Params ps = parse_params(b + 2, params_end - 2);
  if (!ps.plain) return unknown;
  if (f == '~') {
    const ExtKey* k = tilde_key(ps.p[0]);
    return k ? Decoded{i + 1, with_modifier(*k, ps.p[1])} : unknown;
  }
  if (f == 'Z') return {i + 1, ext(15)};  // Shift-Tab
  const ExtKey* k = letter_key(f);
  // Letter keys have 1 or nothing as first number and the modifier as second: ESC [ 1 ; 5 C is
  // Ctrl-Right, scan code 116.
  if (k == nullptr || ps.p[0] > 1) return unknown;
  return {i + 1, with_modifier(*k, ps.p[1])};
}

Decoded decode_ss3(const uint8_t* b, int len, bool final) {
  int i = 2;
  int mod = -1;
  if (i < len && b[i] >= '1' && b[i] <= '9') mod = b[i++] - '0';  // old-style modifier
  if (i >= len) {
    if (!final) return kNeedMore;
    // ESC O with nothing after it in time was Alt-O; with a modifier digit after it, it is no
    // known key.
    return i == 2 ? Decoded{2, alt_of('O')} : Decoded{i, kOtherKey};
  }
  const uint8_t f = b[i];
  const int n = i + 1;
  if (const ExtKey* k = letter_key(f)) return {n, with_modifier(*k, mod)};
  // The application keypad: Return and the operators as characters, the
  // digit keys as the navigation keys they are without Num Lock.
  switch (f) {
    case 'M':
      return {n, '\r'};
    case 'X':
      return {n, '='};
    case 'j':
      return {n, '*'};
    case 'k':
      return {n, '+'};
    case 'l':
      return {n, ','};
    case 'm':
      return {n, '-'};
    case 'o':
      return {n, '/'};
    case 'n':
      return {n, ext(kDel.plain)};
    default:
      break;
  }
  static constexpr int kPad[10] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};  // 0-9
  // 'p' is keypad 0, which gives 82 (Ins), and 'y' is keypad 9, which gives 73 (PgUp).
  if (f >= 'p' && f <= 'y') return {n, ext(kPad[f - 'p'])};
  return {n, kOtherKey};
}

Decoded decode_escape(const uint8_t* b, int len, bool final) {
  if (len < 2) return final ? Decoded{1, 27} : kNeedMore;
  const uint8_t c = b[1];
  if (c == '[') return decode_csi(b, len, final);
  if (c == 'O') return decode_ss3(b, len, final);
  // Only the first Esc is used up, so that Esc followed by an arrow key gives both keys.
  if (c == 0x1B) return {1, 27};  // Esc, then whatever the second one starts
  if (c >= 0x80) {
    const Decoded d = decode_utf8(b + 1, len - 1, final);
    // Alt with a character beyond ASCII is used up whole as one unknown key; otherwise the
    // character would follow as if typed by itself.
    return d.consumed == 0 ? kNeedMore : Decoded{1 + d.consumed, kOtherKey};
  }
  return {2, alt_of(c)};
}

}  // namespace

void add_sequence(KeyTable* table, const char* bytes, int key) {
  if (bytes == nullptr) return;
  const size_t len = std::strlen(bytes);
  // A sequence of one byte would take over a plain key or Esc itself. Those too long or beyond the
  // table's room are left out without notice.
  if (len < 2 || len > KeyTable::kMaxLen || table->count >= KeyTable::kMax) return;
  KeyTable::Entry& e = table->entries[table->count++];
  std::memcpy(e.bytes, bytes, len + 1);
  e.len = static_cast<int>(len);
  e.key = key;
}

Decoded decode(const uint8_t* b, int len, bool final, const KeyTable* table) {
  if (len <= 0) return kNeedMore;
  if (table != nullptr) {
    int best = -1;
    bool longer = false;
    for (int i = 0; i < table->count; ++i) {
      const KeyTable::Entry& e = table->entries[i];
      // Compares only the shorter length, so a match means either that the whole entry is there or
      // that the input is the beginning of a longer entry.
      const int n = e.len < len ? e.len : len;
      if (std::memcmp(e.bytes, b, n) != 0) continue;
      if (e.len <= len) {
        if (best < 0 || e.len > table->entries[best].len) best = i;
      } else {
        longer = true;
      }
    }
    // A complete entry is taken at once, the longest if several match, even where a still longer
    // one could follow. Among entries of equal length the first added wins.
    if (best >= 0) return {table->entries[best].len, table->entries[best].key};
    // Once final is set, a beginning that never grew falls through to the built-in decoding.
    if (longer && !final) return kNeedMore;
  }
  const uint8_t c = b[0];
  if (c == 0x1B) return decode_escape(b, len, final);
  if (c == 0x7F || c == 8) return {1, 8};  // Backspace, however the terminal sends it
  if (c == 0) return {1, ext(3)};          // Ctrl-@
  if (c < 0x80) return {1, c};
  return decode_utf8(b, len, final);
}

int esc_delay_ms(const char* env) {
  if (env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    // The whole text has to be a number from 0 to 10000: "250" gives 250, while "25x", "-1" and
    // "10001" give the default of 100.
    if (end != env && *end == '\0' && v >= 0 && v <= 10000) return static_cast<int>(v);
  }
  return 100;
}

}  // namespace keyboard
