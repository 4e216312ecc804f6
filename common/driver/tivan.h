// Access to the resident TIVAN driver: the register record and the small
// functions that load the registers, raise the driver interrupt and hand back
// the answer.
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

struct WORDREGS {
  uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
  uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
  WORDREGS x;
  BYTEREGS h;
};
struct SREGS {
  uint16_t es, cs, ss, ds;
};

// Raises the driver interrupt with `in`, leaving the driver's answer in `out`.
void int86x(int intno, REGS* in, REGS* out, SREGS* seg);

// ---- the general call of the timer and the demo ----
extern REGS regs;
extern SREGS sregs;
extern uint16_t rax, rbx, rcx;
void tivan(uint16_t arax, uint16_t arbx, uint16_t arcx);

// ---- one function per operation, for the logger ----
struct DriverId {
  uint8_t major_version;
  uint8_t minor_version;
  uint8_t port_number;
  uint8_t device_num;
  uint16_t id_word;
};
extern DriverId id;

uint16_t drivers_loaded();
uint8_t set_device_address(uint8_t device_num);
uint8_t read_adc(uint8_t mode);
uint8_t check_trigger();

// Puts regs, sregs, rax, rbx, rcx and id back to their start values (zero).
void driver_access_reset();
