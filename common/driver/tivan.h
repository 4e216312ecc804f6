// Access to the resident TIVAN driver: the register record and the small
// functions that load the registers, raise the driver interrupt and hand back
// the answer.
#pragma once
#include <cstdint>

#include "contract/protocol.h"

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
// A call that fails (no driver answers, none in time, or the answer has the
// carry flag set) leaves `out` as `in` was sent, with the carry flag set.
void int86x(int intno, REGS* in, REGS* out, SREGS* seg);

// Whether the last driver call failed, as int86x reports it.
extern bool driver_failed;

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
