// The shared 8237 pieces against the virtual controllers: a ring programmed
// on a byte channel and on a word channel lands where it should, counts what
// it should, and reads back the address that was written.
#include "sound/hw/dma_ring.h"

#include <gtest/gtest.h>

#include "machine/dma.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "sound/hw/irq_lines.h"
#include "tests/support/mod_builder.h"

namespace {

TEST(DmaRing, ProgramsByteAndWordChannels) {
  struct Case {
    uint8_t channel;
    uint32_t physical;
    uint32_t length_bytes;
    uint16_t address_written;
    uint16_t count;  // transfers - 1
  } cases[] = {
      {1, 0x23450, 7104, 0x3450, 7103},
      {3, 0x9F000, 0x1000, 0xF000, 0x0FFF},
      // Word channels take the byte address / 2 and count words.
      {5, 0x23450, 28224, 0x1A28, 14111},
      {7, 0x40000, 0x8000, 0x0000, 0x3FFF},
  };
  for (const Case& c : cases) {
    PlayerMachine pm;
    machine::Dma& dma = pm.pc().dma();
    uint16_t written = 0;
    pm.pc().run([&] {
      disable();
      written = dma_program(c.channel, kDmaAutoInitRead, c.physical, c.length_bytes);
      EXPECT_TRUE(dma.masked(c.channel)) << int(c.channel) << ": left masked until the card is ready";
      dma_unmask(c.channel);
      enable();
      EXPECT_EQ(dma_current_address(c.channel), c.address_written) << int(c.channel);
      return 0;
    });
    EXPECT_EQ(written, c.address_written) << int(c.channel);
    EXPECT_FALSE(dma.masked(c.channel)) << int(c.channel);
    EXPECT_TRUE(dma.auto_init(c.channel)) << int(c.channel);
    EXPECT_EQ(dma.current_linear_address(c.channel), c.physical) << int(c.channel);
    EXPECT_EQ(dma.base_count(c.channel), c.count) << int(c.channel);
  }
}

TEST(IrqLines, VectorsAndBusLines) {
  struct Case {
    uint8_t irq, bus, vector;
  } cases[] = {{2, 9, 0x71}, {5, 5, 0x0D}, {7, 7, 0x0F}, {10, 10, 0x72}, {15, 15, 0x77}};
  for (const Case& c : cases) {
    EXPECT_EQ(bus_irq(c.irq), c.bus) << int(c.irq);
    EXPECT_EQ(vector_of_irq(bus_irq(c.irq)), c.vector) << int(c.irq);
  }
}

}  // namespace
