// PC key codes as the programs see them.
#pragma once

namespace keys {
// Ordinary keys: their character code.
constexpr int kBackspace = 8;
constexpr int kReturn = 13;
constexpr int kEsc = 27;
// Extended keys arrive as 0 followed by one of these scan codes.
constexpr int kF1 = 59;
constexpr int kF10 = 68;
constexpr int kHome = 71;
constexpr int kUp = 72;
constexpr int kPgUp = 73;
constexpr int kLeft = 75;
constexpr int kRight = 77;
constexpr int kEnd = 79;
constexpr int kDown = 80;
constexpr int kPgDn = 81;
constexpr int kIns = 82;
constexpr int kDel = 83;
constexpr int kAltQ = 16, kAltW = 17, kAltE = 18, kAltR = 19, kAltT = 20, kAltY = 21, kAltU = 22,
              kAltI = 23, kAltO = 24, kAltP = 25;
constexpr int kAltA = 30, kAltS = 31, kAltD = 32, kAltF = 33, kAltG = 34, kAltH = 35, kAltJ = 36,
              kAltK = 37, kAltL = 38;
constexpr int kAltZ = 44, kAltX = 45, kAltC = 46, kAltV = 47, kAltB = 48, kAltN = 49, kAltM = 50;
}  // namespace keys
