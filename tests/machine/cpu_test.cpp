// The CPU's share of the machine: vectors in memory, far calls, the
// interrupt flag across INT and IRET.
#include "machine/cpu.h"

#include <gtest/gtest.h>

namespace machine {
namespace {

TEST(Cpu, VectorTableLivesInMemoryOffsetFirst) {
  Memory memory;
  Cpu cpu(memory);
  cpu.set_vector(0x1C, FarAddress{0x1234, 0x5678});
  EXPECT_EQ(memory.read16(0x1C * 4), 0x5678);
  EXPECT_EQ(memory.read16(0x1C * 4 + 2), 0x1234);
  // A program that pokes the table directly is seen the same way.
  memory.write16(0x70 * 4, 0x0010);
  memory.write16(0x70 * 4 + 2, 0xF000);
  EXPECT_EQ(cpu.vector(0x70), (FarAddress{0xF000, 0x0010}));
  EXPECT_EQ(cpu.vector(0xFF), (FarAddress{0, 0}));
}

TEST(Cpu, RoutinesAreFoundByLinearAddress) {
  Memory memory;
  Cpu cpu(memory);
  int runs = 0;
  cpu.place(FarAddress{0x1000, 0x0010}, [&](Regs&) { ++runs; });
  Regs r{};
  cpu.call_far(FarAddress{0x1001, 0x0000}, r);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(cpu.has_routine(FarAddress{0x1001, 0x0000}));
}

TEST(Cpu, CallToAnAddressWithoutCodeIsAWildJump) {
  Memory memory;
  Cpu cpu(memory);
  Regs r{};
  try {
    cpu.call_far(FarAddress{0xDEAD, 0x0042}, r);
    FAIL() << "no WildJump";
  } catch (const WildJump& w) {
    EXPECT_EQ(w.target, (FarAddress{0xDEAD, 0x0042}));
    EXPECT_NE(w.what.find("DEAD:0042"), std::string::npos);
  }
  // An interrupt through a vector nobody set lands at 0000:0000.
  EXPECT_THROW(cpu.software_interrupt(0x60, r), WildJump);
  EXPECT_EQ(cpu.nesting_depth(), 0);
}

TEST(Cpu, SoftwareInterruptClearsTheFlagAndIretGivesItBack) {
  Memory memory;
  Cpu cpu(memory);
  bool if_inside = true;
  cpu.place(FarAddress{0xF000, 0x0100}, [&](Regs& r) {
    if_inside = cpu.interrupts_enabled();
    cpu.set_interrupts_enabled(true);  // STI inside the handler
    r.x.ax = 0x4242;
  });
  cpu.set_vector(0x21, FarAddress{0xF000, 0x0100});

  struct Case {
    bool before;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    cpu.set_interrupts_enabled(c.before);
    Regs r{};
    cpu.software_interrupt(0x21, r);
    EXPECT_FALSE(if_inside);
    EXPECT_EQ(cpu.interrupts_enabled(), c.before);
    EXPECT_EQ(r.x.ax, 0x4242);
  }
}

TEST(Cpu, FlagAndDepthComeBackWhenAHandlerThrows) {
  Memory memory;
  Cpu cpu(memory);
  cpu.place(FarAddress{0x0210, 0}, [](Regs&) { throw 7; });
  cpu.set_vector(0x08, FarAddress{0x0210, 0});
  cpu.set_interrupts_enabled(true);
  EXPECT_THROW(cpu.hardware_interrupt(0x08), int);
  EXPECT_TRUE(cpu.interrupts_enabled());
  EXPECT_EQ(cpu.nesting_depth(), 0);
}

TEST(Cpu, RunawayNestingEndsAsAWildJump) {
  Memory memory;
  Cpu cpu(memory);
  FarAddress self{0x0210, 4};
  cpu.place(self, [&](Regs& r) { cpu.call_far(self, r); });
  Regs r{};
  EXPECT_THROW(cpu.call_far(self, r), WildJump);
  EXPECT_EQ(cpu.nesting_depth(), 0);
}

TEST(Cpu, RoutineMayReplaceItselfWhileRunning) {
  Memory memory;
  Cpu cpu(memory);
  FarAddress at{0x0210, 8};
  std::string tag(64, 'q');
  std::string seen;
  cpu.place(at, [&cpu, &seen, at, tag](Regs&) {
    cpu.place(at, [](Regs&) {});
    seen = tag;  // still our own captures, though the table no longer holds us
  });
  Regs r{};
  cpu.call_far(at, r);
  EXPECT_EQ(seen, tag);
}

}  // namespace
}  // namespace machine
