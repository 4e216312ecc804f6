#include "common/driver/tivan.h"

#include <cstring>

#include "platform/conio.h"

REGS regs;
SREGS sregs;
uint16_t rax, rbx, rcx;
DriverId id;
bool driver_failed;

void int86x(int intno, REGS* in, REGS* out, SREGS* seg) {
  (void)seg;  // carries nothing to the driver
  if (intno != kTivanInterrupt) return;
  // The carry flag is the driver's to set; it goes out clear.
  WORDREGS sent = in->x;
  sent.cflag = 0;
  uint16_t words[8] = {sent.ax, sent.bx, sent.cx,    sent.dx,
                       sent.si, sent.di, sent.cflag, sent.flags};
  driver_failed = !platform::driver_call(words) || (words[kRegCflag] & kCarryFlag) != 0;
  if (driver_failed) {
    // No answer to use: the registers as sent, with the carry flag.
    out->x = sent;
    out->x.cflag = kCarryFlag;
  } else {
    out->x =
        WORDREGS{words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
  }
}

void tivan(uint16_t arax, uint16_t arbx, uint16_t arcx) {
  regs.x.ax = arax;
  regs.x.bx = arbx;
  regs.x.cx = arcx;
  regs.x.dx = kDriverSignature;
  int86x(kTivanInterrupt, &regs, &regs, &sregs);
}

namespace {
// The logger's own register record: registers the table names as no input
// carry whatever the previous call left in them.
REGS lregs;
}  // namespace

uint16_t drivers_loaded() {
  lregs.x.ax = kTivanPresence;
  lregs.x.dx = kDriverSignature;
  int86x(kTivanInterrupt, &lregs, &lregs, &sregs);
  id.id_word = lregs.x.cx;
  if (id.id_word != kDriverSignature) return 0;
  id.major_version = lregs.h.bh;
  id.minor_version = lregs.h.bl;
  return 1;
}

uint8_t set_device_address(uint8_t device_num) {
  if (device_num > 63) return 1;
  lregs.x.ax = kTivanSetAddress;
  lregs.h.bl = device_num;
  lregs.x.dx = kDriverSignature;
  int86x(kTivanInterrupt, &lregs, &lregs, &sregs);
  id.device_num = device_num;
  return 0;
}

uint8_t read_adc(uint8_t mode) {
  lregs.x.ax = kTivanRead;
  lregs.h.bl = mode;
  lregs.x.dx = kDriverSignature;
  int86x(kTivanInterrupt, &lregs, &lregs, &sregs);
  return lregs.h.cl;
}

uint8_t check_trigger() {
  lregs.x.ax = kTivanTrigger;
  lregs.x.dx = kDriverSignature;
  int86x(kTivanInterrupt, &lregs, &lregs, &sregs);
  return lregs.h.bl;
}

void driver_access_reset() {
  std::memset(&regs, 0, sizeof regs);
  std::memset(&lregs, 0, sizeof lregs);
  std::memset(&sregs, 0, sizeof sregs);
  rax = rbx = rcx = 0;
  id = DriverId{};
  driver_failed = false;
}

TIVAN_RESET_HOOK(driver_access_reset)
