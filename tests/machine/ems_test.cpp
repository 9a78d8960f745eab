// The expanded memory manager as the module loaders use it.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/ems.h"
#include "machine/machine.h"
#include "machine/memory_map.h"

namespace {

using machine::Machine;
using machine::MachineConfig;
using machine::Memory;
using machine::Regs;

// GoogleTest builds a new fixture for each test, so every test starts with its own Machine, and
// handles or pages taken in one cannot change the counts another expects.
struct EmsFixture : ::testing::Test {
  Machine pc{MachineConfig{}};

  // The same register block carries the arguments in and the results out: AH goes in as the
  // function and comes back as the status, 0 for success.
  Regs call(uint8_t ah, uint16_t bx = 0, uint16_t dx = 0, uint8_t al = 0) {
    Regs r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.bx = bx;
    r.x.dx = dx;
    pc.cpu().software_interrupt(0x67, r);
    return r;
  }
  // Physical pages lie 16384 bytes apart in the frame, so page 3, offset 123 is offset 49275. Only
  // 0 to 3 fit: page 4 would wrap to offset 0 in the 16-bit cast.
  uint8_t frame_byte(int physical, uint16_t offset) {
    return pc.memory().read8(Memory::linear(machine::map::kEmsFrameSegment, uint16_t(physical * 16384 + offset)));
  }
  void poke_frame(int physical, uint16_t offset, uint8_t v) {
    pc.memory().write8(Memory::linear(machine::map::kEmsFrameSegment, uint16_t(physical * 16384 + offset)), v);
  }
};

TEST_F(EmsFixture, DriverNameSitsAtOffsetTenOfTheVectorSegment) {
  machine::FarAddress v = pc.cpu().vector(0x67);
  char name[9] = {};
  for (int i = 0; i < 8; ++i) name[i] = char(pc.memory().read8(Memory::linear(v.segment, uint16_t(10 + i))));
  EXPECT_STREQ(name, "EMMXXXX0");
  EXPECT_EQ(call(0x41).x.bx, machine::map::kEmsFrameSegment);
}

TEST_F(EmsFixture, PagesKeepTheirBytesAcrossMappings) {
  Regs a = call(0x43, 4);
  ASSERT_EQ(a.h.ah, 0);
  uint16_t handle = a.x.dx;
  EXPECT_EQ(call(0x42).x.bx, 256 - 4);
  // All four logical pages pass through physical page 0 in turn, each getting its own byte, A0h to
  // A3h.
  for (uint16_t page = 0; page < 4; ++page) {
    ASSERT_EQ(call(0x44, page, handle, 0).h.ah, 0);
    poke_frame(0, 123, uint8_t(0xA0 + page));
  }
  // Logical page 2 on physical page 3, logical 0 on physical 0.
  call(0x44, 2, handle, 3);
  // Physical page 0 still shows logical page 3 from the loop, so reading A0h needs this remap.
  call(0x44, 0, handle, 0);
  EXPECT_EQ(frame_byte(3, 123), 0xA2);
  EXPECT_EQ(frame_byte(0, 123), 0xA0);
}

TEST_F(EmsFixture, SavedMapComesBackAfterOtherMappings) {
  uint16_t tracks = call(0x43, 4).x.dx;
  uint16_t effects = call(0x43, 2).x.dx;
  for (uint8_t p = 0; p < 4; ++p) call(0x44, p, tracks, p);
  poke_frame(1, 7, 0x55);
  ASSERT_EQ(call(0x47, 0, tracks).h.ah, 0);
  // This displaces logical page 1 of tracks, so the 99h below lands in effects.
  call(0x44, 0, effects, 1);
  poke_frame(1, 7, 0x99);
  ASSERT_EQ(call(0x48, 0, tracks).h.ah, 0);
  EXPECT_EQ(frame_byte(1, 7), 0x55);
  // Mapped elsewhere, the effects page must still hold its own byte.
  call(0x44, 0, effects, 2);
  EXPECT_EQ(frame_byte(2, 7), 0x99);
}

TEST_F(EmsFixture, ErrorsAreReportedInAh) {
  struct Case {
    uint8_t ah;
    uint16_t bx, dx;
    uint8_t al;
    uint8_t want;
  } cases[] = {
      {0x43, 0, 0, 0, 0x89},                           // zero pages
      {0x43, 300, 0, 0, 0x87},                         // more than exist
      {0x44, 0, 99, 0, 0x83},                          // unknown handle
      {0x45, 0, 99, 0, 0x83},  {0x60, 0, 0, 0, 0x84},  // unknown function
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.ah, c.bx, c.dx, c.al).h.ah, c.want) << int(c.ah);
  uint16_t h = call(0x43, 1).x.dx;
  EXPECT_EQ(call(0x44, 1, h, 0).h.ah, 0x8A);  // logical page beyond the handle
  EXPECT_EQ(call(0x44, 0, h, 4).h.ah, 0x8B);  // physical page beyond the frame
  EXPECT_EQ(call(0x48, 0, h).h.ah, 0x8E);     // nothing saved
  EXPECT_EQ(call(0x45, 0, h).h.ah, 0);
  // The full count also shows that the failed allocations above took no pages.
  EXPECT_EQ(call(0x42).x.bx, 256);
}

}  // namespace
