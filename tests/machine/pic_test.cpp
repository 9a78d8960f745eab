// The interrupt controller pair as the sound drivers and the BIOS use it:
// masks, fixed priority, nesting, end of interrupt, edge-triggered inputs.
#include "machine/pic.h"

#include <gtest/gtest.h>

namespace machine {
namespace {

class PicTest : public ::testing::Test {
 protected:
  IoBus io;
  Pic pic{io};

  void unmask_all() {
    io.out8(0x21, 0x00);
    io.out8(0xA1, 0x00);
  }
  void eoi_master() { io.out8(0x20, 0x20); }
  void eoi_slave() { io.out8(0xA0, 0x20); }
  // Takes the request the CPU would get, or -1.
  int take() { return pic.has_request() ? pic.acknowledge() : -1; }
};

TEST_F(PicTest, PowerOnStateIsWhatTheBiosLeaves) {
  EXPECT_EQ(io.in8(0x21), 0xF8);
  EXPECT_EQ(io.in8(0xA1), 0xFF);
  EXPECT_FALSE(pic.has_request());
  pic.pulse(0);
  EXPECT_EQ(take(), 0x08);
  eoi_master();
  pic.pulse(1);
  EXPECT_EQ(take(), 0x09);
  eoi_master();
  // Everything else is masked until the program opens it.
  for (int irq : {3, 5, 7, 8, 10, 15}) pic.pulse(irq);
  EXPECT_FALSE(pic.has_request());
}

TEST_F(PicTest, MaskHoldsARequestBackUntilItIsCleared) {
  pic.pulse(5);
  EXPECT_FALSE(pic.has_request());
  EXPECT_EQ(pic.irr(0) & 0x20, 0x20);
  io.out8(0x21, io.in8(0x21) & ~0x20);  // read, change one bit, write back
  EXPECT_EQ(take(), 0x0D);
  eoi_master();

  // A slave line needs its own bit and the cascade bit on the master.
  io.out8(0xA1, 0xFE);
  io.out8(0x21, 0xFC);
  pic.pulse(8);
  EXPECT_FALSE(pic.has_request());
  io.out8(0x21, 0xF8);
  EXPECT_EQ(take(), 0x70);
}

TEST_F(PicTest, FixedPriorityWithTheSlaveInPlaceOfIrq2) {
  unmask_all();
  for (int irq : {7, 3, 12, 8, 1}) pic.pulse(irq);
  // Served one at a time, each ended before the next is taken.
  for (int vector : {0x09, 0x70, 0x74, 0x0B, 0x0F}) {
    ASSERT_EQ(take(), vector);
    if (vector >= 0x70) eoi_slave();
    eoi_master();
  }
  EXPECT_EQ(take(), -1);
}

TEST_F(PicTest, HigherLevelNestsLowerWaitsForTheEoi) {
  unmask_all();
  pic.pulse(3);
  EXPECT_EQ(take(), 0x0B);
  pic.pulse(5);
  EXPECT_FALSE(pic.has_request()) << "lower level must wait";
  pic.pulse(3);
  EXPECT_FALSE(pic.has_request()) << "same level must wait";
  pic.pulse(0);
  EXPECT_EQ(take(), 0x08) << "higher level nests";
  EXPECT_EQ(pic.isr(0), 0x09);
  // Non-specific EOI ends the highest level in service: the timer's.
  eoi_master();
  EXPECT_EQ(pic.isr(0), 0x08);
  EXPECT_FALSE(pic.has_request());
  eoi_master();
  // IRQ 3 came again while in service and is let in again by its EOI.
  EXPECT_EQ(take(), 0x0B);
  eoi_master();
  EXPECT_EQ(take(), 0x0D);
}

TEST_F(PicTest, SlaveInterruptIsInServiceOnBothUntilBothAreEnded) {
  unmask_all();
  pic.pulse(8);
  EXPECT_EQ(take(), 0x70);
  EXPECT_EQ(pic.isr(1), 0x01);
  EXPECT_EQ(pic.isr(0), 0x04);

  // Ending the master alone lets the master's lower levels in, but the
  // slave still holds IRQ 8 in service.
  eoi_master();
  pic.pulse(8);
  EXPECT_FALSE(pic.has_request());
  pic.pulse(4);
  EXPECT_EQ(take(), 0x0C);
  eoi_master();

  eoi_slave();
  EXPECT_EQ(take(), 0x70);
  eoi_slave();
  eoi_master();
  EXPECT_EQ(pic.isr(0), 0);
  EXPECT_EQ(pic.isr(1), 0);
}

TEST_F(PicTest, SlaveLevelsNestByTheirOwnPriorityOnceTheMasterIsEnded) {
  unmask_all();
  pic.pulse(11);
  EXPECT_EQ(take(), 0x73);
  pic.pulse(9);
  EXPECT_FALSE(pic.has_request()) << "master level 2 is still in service";
  eoi_master();
  EXPECT_EQ(take(), 0x71);
  pic.pulse(12);
  eoi_master();
  EXPECT_FALSE(pic.has_request()) << "IRQ 11 and 9 still in service on the slave";
}

TEST_F(PicTest, InputsAreEdgeTriggered) {
  unmask_all();
  pic.raise(5);
  pic.raise(5);
  EXPECT_EQ(take(), 0x0D);
  eoi_master();
  EXPECT_EQ(take(), -1) << "a line held high gives one request";
  pic.raise(5);
  EXPECT_EQ(take(), -1) << "still no new edge";
  pic.lower(5);
  pic.raise(5);
  EXPECT_EQ(take(), 0x0D);
  eoi_master();
  // Two pulses before the CPU gets to them are one request.
  pic.pulse(7);
  pic.pulse(7);
  EXPECT_EQ(take(), 0x0F);
  eoi_master();
  EXPECT_EQ(take(), -1);
}

TEST_F(PicTest, SpecificEoiEndsTheNamedLevel) {
  unmask_all();
  pic.pulse(5);
  take();
  pic.pulse(1);
  take();
  io.out8(0x20, 0x65);
  EXPECT_EQ(pic.isr(0), 0x02);
  io.out8(0x20, 0x61);
  EXPECT_EQ(pic.isr(0), 0x00);
  eoi_master();  // nothing in service: no effect
  EXPECT_EQ(pic.isr(0), 0x00);
}

TEST_F(PicTest, Ocw3SelectsIrrOrIsrAtTheCommandPort) {
  unmask_all();
  pic.pulse(3);
  pic.pulse(6);
  EXPECT_EQ(io.in8(0x20), 0x48);  // IRR by default
  take();
  io.out8(0x20, 0x0B);
  EXPECT_EQ(io.in8(0x20), 0x08);
  EXPECT_EQ(io.in8(0x20), 0x08) << "the selection stays";
  io.out8(0x20, 0x0A);
  EXPECT_EQ(io.in8(0x20), 0x40);
  EXPECT_EQ(io.in8(0x21), 0x00) << "the data port still reads the mask";
}

TEST_F(PicTest, BusIrq2ArrivesAsIrq9) {
  unmask_all();
  pic.pulse(2);
  EXPECT_EQ(pic.irr(1), 0x02);
  EXPECT_EQ(take(), 0x71);
}

TEST_F(PicTest, InitialisationSequenceSetsTheVectorBase) {
  pic.pulse(3);
  io.out8(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
  EXPECT_EQ(io.in8(0x21), 0x00) << "ICW1 clears the mask";
  pic.pulse(0);
  EXPECT_FALSE(pic.has_request()) << "no interrupts mid-initialisation";
  io.out8(0x21, 0x50);  // ICW2
  io.out8(0x21, 0x04);  // ICW3
  io.out8(0x21, 0x01);  // ICW4
  io.out8(0x21, 0xFE);  // OCW1 now
  EXPECT_EQ(io.in8(0x21), 0xFE);
  pic.lower(0);
  pic.pulse(0);
  EXPECT_EQ(take(), 0x50);
  EXPECT_EQ(pic.vector_base(0), 0x50);
}

TEST_F(PicTest, AutoEoiLeavesNothingInService) {
  io.out8(0x20, 0x11);
  io.out8(0x21, 0x08);
  io.out8(0x21, 0x04);
  io.out8(0x21, 0x03);  // 8086 mode, auto EOI
  io.out8(0x21, 0x00);
  pic.pulse(4);
  EXPECT_EQ(take(), 0x0C);
  EXPECT_EQ(pic.isr(0), 0);
  pic.pulse(4);
  EXPECT_EQ(take(), 0x0C);
}

TEST_F(PicTest, AcknowledgeWithNothingPendingIsSpurious) {
  EXPECT_EQ(pic.acknowledge(), 0x0F);
  EXPECT_EQ(pic.isr(0), 0);
}

}  // namespace
}  // namespace machine
