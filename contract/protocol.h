// The resident driver's register protocol, shared by the programs and the
// driver daemon: the signature, the function codes and the order of the
// register words in a call. Depends on nothing.
#pragma once
#include <cstdint>

// Software interrupt through which the driver is reached.
constexpr int TIVAN_INTERRUPT = 0x17;
// The driver takes a call as its own only when DX holds this value, and
// returns it in CX of the presence answer.
constexpr uint16_t DRIVER_SIGNATURE = 0x7A17;

// Function codes (AX).
constexpr uint16_t TIVAN_PRESENCE = 0x0000;
constexpr uint16_t TIVAN_SET_ADDRESS = 0x0001;
constexpr uint16_t TIVAN_READ = 0x0200;
constexpr uint16_t TIVAN_TRIGGER = 0x0205;

// The register words of one call, in the order they travel.
enum RegisterWord : int { REG_AX, REG_BX, REG_CX, REG_DX, REG_SI, REG_DI, REG_CFLAG, REG_FLAGS };
constexpr int REGISTER_WORDS = 8;

// The carry flag set in an answer means the call failed: the card gave no
// reading (or the request was not one the driver can answer).
constexpr uint16_t CARRY_FLAG = 1;
