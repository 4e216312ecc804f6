// The resident driver's register protocol, shared by the programs and the
// driver daemon: the signature, the function codes and the order of the
// register words in a call. Depends on nothing.
#pragma once
#include <cstdint>

// Software interrupt through which the driver is reached.
constexpr int kTivanInterrupt = 0x17;
// The driver takes a call as its own only when DX holds this value, and
// returns it in CX of the presence answer.
constexpr uint16_t kDriverSignature = 0x7A17;

// Function codes (AX).
constexpr uint16_t kTivanPresence = 0x0000;
constexpr uint16_t kTivanSetAddress = 0x0001;
constexpr uint16_t kTivanRead = 0x0200;
constexpr uint16_t kTivanTrigger = 0x0205;

// The register words of one call, in the order they travel.
enum RegisterWord : int { kRegAx, kRegBx, kRegCx, kRegDx, kRegSi, kRegDi, kRegCflag, kRegFlags };
constexpr int REGISTER_WORDS = 8;

// The carry flag set in an answer means the call failed: the card gave no
// reading (or the request was not one the driver can answer).
constexpr uint16_t kCarryFlag = 1;
