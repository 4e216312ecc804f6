// The driver access functions against an in-process driver on the fake machine.
#include <gtest/gtest.h>

#include <vector>

#include "common/driver/tivan.h"
#include "tests/support/fake_machine.h"
#include "tivand/card.h"

namespace {

// Registers as the access function sent them, copied before the answer overwrites the array.
struct Call {
  uint16_t ax, bx, dx;
};

class DriverAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Channels 0 to 14 hold their own number, so a reading from the wrong channel shows; channel
    // 15 holds the largest byte.
    const uint8_t v[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
    card = std::make_unique<tivand::FixedCard>(v);
    fm.driver = [this](uint16_t r[8]) {
      calls.push_back({r[0], r[1], r[3]});
      // With raw set the card is not asked, and registers that raw leaves alone go back as sent.
      if (raw) {
        raw(r);
        return;
      }
      tivand::answer_call(*card, r, fm.now_us);
    };
    fm.install();
  }
  platform::FakeMachine fm;
  std::unique_ptr<tivand::FixedCard> card;
  std::function<void(uint16_t*)> raw;  // replaces the driver's answer
  std::vector<Call> calls;
};

TEST_F(DriverAccess, PresenceRecordsVersionAndSignature) {
  EXPECT_EQ(drivers_loaded(), 1);
  EXPECT_EQ(id.id_word, kDriverSignature);
  EXPECT_EQ(id.major_version, tivand::kMajorVersion);
  EXPECT_EQ(id.minor_version, tivand::kMinorVersion);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ax, kTivanPresence);
  EXPECT_EQ(calls[0].dx, kDriverSignature);
}

TEST_F(DriverAccess, NoDriverLeavesVersionsAndRecordsCx) {
  fm.driver = nullptr;  // registers come back as sent
  EXPECT_EQ(drivers_loaded(), 0);
  EXPECT_EQ(id.major_version, 0);
  EXPECT_EQ(id.minor_version, 0);
  // CX must not be sent holding the signature: with no driver it comes back unchanged and would
  // pass for a valid answer.
  EXPECT_NE(id.id_word, kDriverSignature);

  // A foreign answer: its CX is recorded in id_word, but 0x0102 in BX must not be taken as a
  // version.
  raw = [](uint16_t* r) { r[2] = 0x1234, r[1] = 0x0102; };
  fm.driver = [this](uint16_t* r) { raw(r); };
  EXPECT_EQ(drivers_loaded(), 0);
  EXPECT_EQ(id.id_word, 0x1234);
  EXPECT_EQ(id.major_version, 0);
}

TEST_F(DriverAccess, SetDeviceAddressRange) {
  struct Case {
    uint8_t address, result;
    bool calls_driver;
  } cases[] = {{0, 0, true}, {63, 0, true}, {64, 1, false}, {255, 1, false}};
  for (const Case& c : cases) {
    calls.clear();
    // A marker outside the tested addresses: it stays 7 when 64 or 255 is refused before any
    // driver call, and is replaced when the address is accepted.
    id.device_num = 7;
    EXPECT_EQ(set_device_address(c.address), c.result) << int(c.address);
    EXPECT_EQ(calls.size(), c.calls_driver ? 1u : 0u) << int(c.address);
    EXPECT_EQ(id.device_num, c.calls_driver ? c.address : 7) << int(c.address);
    if (c.calls_driver) {
      EXPECT_EQ(calls[0].ax, kTivanSetAddress);
      EXPECT_EQ(calls[0].bx & 0xFF, c.address);
    }
  }
}

TEST_F(DriverAccess, ReadAndTriggerPassTheDriverByteThrough) {
  EXPECT_EQ(read_adc(0), 0);
  EXPECT_EQ(read_adc(15), 255);
  EXPECT_EQ(calls.back().ax, kTivanRead);
  EXPECT_EQ(calls.back().bx & 0xFF, 15);
  // Only BL counts: 0x1FF must come back as 0xFF.
  for (uint16_t bx : {0, 1, 2, 0x1FF}) {
    raw = [bx](uint16_t* r) { r[1] = bx; };
    EXPECT_EQ(check_trigger(), bx & 0xFF);
    EXPECT_EQ(calls.back().ax, kTivanTrigger);
  }
  for (uint8_t cl : {0, 7, 128, 255}) {
    // The 0xAB in CH must not leak into the reading, which is CL alone.
    raw = [cl](uint16_t* r) { r[2] = 0xAB00 | cl; };
    EXPECT_EQ(read_adc(3), cl);
  }
}

// The arguments of tivan() go out in AX, BX and CX, and the answer stays in regs, where h.bh is
// the high byte of x.bx.
TEST_F(DriverAccess, GeneralCallFillsRegs) {
  tivan(0, 0, 0);
  EXPECT_EQ(regs.x.cx, kDriverSignature);
  EXPECT_EQ(regs.h.bh, tivand::kMajorVersion);
  tivan(0x200, 0, 0);
  EXPECT_EQ(regs.h.cl, 0);
  EXPECT_EQ(regs.x.dx, kDriverSignature);
  tivan(0x205, 0, 0);
  EXPECT_EQ(regs.x.bx, 1);  // trigger off
  std::string why;
  ASSERT_TRUE(card->set_trigger(tivand::TriggerMode::kOn, &why)) << why;
  tivan(0x205, 0, 0);
  // The trigger answer is inverted: BX is 0 when the trigger is on and 1 when it is off.
  EXPECT_EQ(regs.x.bx, 0);
}

// A carry answer is no answer: the registers come back as they were sent,
// whatever else the driver put in them; a carry bit left over from an
// earlier call is not sent.
TEST_F(DriverAccess, CarryAnswerLeavesTheRegistersAsSent) {
  std::vector<uint16_t> cflags_sent;
  raw = [&](uint16_t* r) {
    cflags_sent.push_back(r[kRegCflag]);
    // Channel 3 fails and also changes CX, so the test can tell restored registers from the
    // driver's leftovers; other channels succeed.
    if (r[kRegBx] == 3) {
      r[kRegCx] = 0x0077;
      r[kRegCflag] = kCarryFlag;
    } else {
      r[kRegCx] = 0x0042;
    }
  };
  EXPECT_EQ(read_adc(3), 0);  // CL as sent
  EXPECT_TRUE(driver_failed);
  EXPECT_EQ(read_adc(4), 0x42);
  EXPECT_FALSE(driver_failed);

  // Plants a stale carry bit that the next call must clear before sending.
  regs.x.cflag = kCarryFlag;
  tivan(kTivanRead, 3, 0x0011);
  EXPECT_TRUE(driver_failed);
  // The caller's 0x0011 is back in place of the driver's 0x0077, while the carry flag itself stays
  // visible in regs.
  EXPECT_EQ(regs.x.cx, 0x0011);
  EXPECT_EQ(regs.x.cflag, kCarryFlag);
  tivan(kTivanRead, 4, 0x0011);
  EXPECT_FALSE(driver_failed);
  EXPECT_EQ(regs.x.cx, 0x0042);
  EXPECT_EQ(regs.x.cflag, 0);
  // The third entry follows the planted bit and the fourth follows a failed call; both were still
  // sent as 0.
  EXPECT_EQ(cflags_sent, (std::vector<uint16_t>{0, 0, 0, 0}));
}

TEST_F(DriverAccess, CallsNotAddressedToTheDriverPassUnchanged) {
  // DX holds 0x1234 where the signature belongs, so even a presence call must leave BX and CX as
  // they were.
  uint16_t r[8] = {kTivanPresence, 0x1111, 0x2222, 0x1234, 5, 6, 7, 8};
  tivand::answer_call(*card, r, 0);
  EXPECT_EQ(r[1], 0x1111);
  EXPECT_EQ(r[2], 0x2222);
}

}  // namespace
