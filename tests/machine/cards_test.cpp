// The virtual sound cards at the register level, as the drivers and the
// detection see them: the DSP's reset, version and single-cycle DMA with its
// interrupt, the SB Pro and SB16 mixers, the GF1's reset and card memory,
// and the Pro AudioSpectrum's registers and resident driver.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/dma.h"
#include "machine/gus/ultrasound.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/pas/pas16.h"
#include "machine/pic.h"
#include "machine/sb/sound_blaster.h"

namespace machine {
namespace {

constexpr FarAddress kIrqCounter{0x0050, 0x0000};

class CardsTest : public ::testing::Test {
 protected:
  Machine pc{MachineConfig{}};

  uint8_t in(uint16_t port) { return pc.io().in8(port); }
  void out(uint16_t port, uint8_t value) { pc.io().out8(port, value); }
  void run_for(Nanos span) { pc.run_until(pc.clock().now() + span); }

  // Counts the interrupts of one IRQ; the handler only ends them, so the
  // card stays unacknowledged until the test reads its status port.
  void count_irq(int irq) {
    pc.cpu().place(kIrqCounter, [this, irq](Regs&) {
      ++interrupts;
      if (irq >= 8) out(0xA0, 0x20);
      out(0x20, 0x20);
    });
    pc.cpu().set_vector(uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8), kIrqCounter);
    if (irq < 8) {
      out(0x21, uint8_t(in(0x21) & ~(1 << irq)));
    } else {
      out(0x21, uint8_t(in(0x21) & ~0x04));
      out(0xA1, uint8_t(in(0xA1) & ~(1 << (irq - 8))));
    }
  }
  int interrupts = 0;

  SoundBlaster& add_sb(SoundBlaster::Model model, uint16_t port = 0x220, int irq = 5, int dma8 = 1) {
    SoundBlaster::Settings st;
    st.model = model;
    st.port = port;
    st.irq = irq;
    st.dma8 = dma8;
    auto card = std::make_shared<SoundBlaster>(pc, st);
    pc.add_device(card);
    return *card;
  }

  bool dsp_reset(uint16_t base) {
    out(base + 6, 1);
    out(base + 6, 0);
    run_for(100 * kMicrosecond);
    return (in(base + 0x0E) & 0x80) && in(base + 0x0A) == 0xAA;
  }
  void dsp_write(uint16_t base, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) out(base + 0x0C, b);
  }
  // Channel 0-3, single transfer, memory to card, count bytes from physical.
  void program_dma8(int ch, uint32_t physical, uint16_t count) {
    static const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
    out(0x0A, uint8_t(ch | 4));
    out(0x0C, 0);
    out(0x0B, uint8_t(0x48 | ch));
    out(page_port[ch], uint8_t(physical >> 16));
    out(uint16_t(2 * ch), uint8_t(physical));
    out(uint16_t(2 * ch), uint8_t(physical >> 8));
    out(uint16_t(2 * ch + 1), uint8_t(count - 1));
    out(uint16_t(2 * ch + 1), uint8_t((count - 1) >> 8));
    out(0x0A, uint8_t(ch));
  }
};

TEST_F(CardsTest, DspResetAndVersionOfEachModel) {
  struct Case {
    SoundBlaster::Model model;
    uint8_t major, minor;
    uint8_t idle_status;  // +0Ch and +0Eh with nothing to read
  };
  const Case cases[] = {
      {SoundBlaster::Model::sb20, 2, 1, 0x2A},
      {SoundBlaster::Model::sbpro2, 3, 2, 0x2A},
      {SoundBlaster::Model::sb16, 4, 5, 0x7F},
  };
  uint16_t base = 0x220;
  for (const Case& c : cases) {
    add_sb(c.model, base);
    // Nothing to read until the reset has been held and released.
    EXPECT_EQ(in(base + 0x0E), c.idle_status);
    out(base + 6, 0);
    run_for(100 * kMicrosecond);
    EXPECT_EQ(in(base + 0x0E) & 0x80, 0) << "a 0 alone is no reset";
    out(base + 6, 1);
    out(base + 6, 0);
    EXPECT_EQ(in(base + 0x0E) & 0x80, 0) << "AAh comes after the DSP's start-up time";
    EXPECT_TRUE(dsp_reset(base));
    EXPECT_EQ(in(base + 0x0E), c.idle_status) << "AAh was the only byte";
    EXPECT_EQ(in(base + 0x0C), c.idle_status) << "never busy";
    dsp_write(base, {0xE1});
    EXPECT_EQ(in(base + 0x0E) & 0x80, 0x80);
    EXPECT_EQ(in(base + 0x0A), c.major);
    EXPECT_EQ(in(base + 0x0A), c.minor);
    EXPECT_EQ(in(base + 0x0E), c.idle_status);
    base += 0x20;  // each card at its own port
  }
}

// The detection's probe: an 8-bit single-cycle block of n bytes ends in one
// interrupt on the card's line after n bytes at the programmed rate.
TEST_F(CardsTest, SingleCycleDmaEndsInTheCardsIrq) {
  struct Case {
    SoundBlaster::Model model;
    int irq, dma;
  };
  const Case cases[] = {
      {SoundBlaster::Model::sb20, 7, 1},
      {SoundBlaster::Model::sbpro2, 5, 0},
      {SoundBlaster::Model::sb16, 10, 3},
  };
  // The three cards side by side, each at its own port, IRQ and channel.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.irq);
    interrupts = 0;
    SoundBlaster& sb = add_sb(c.model, uint16_t(0x220 + 0x20 * c.irq), c.irq, c.dma);
    uint16_t base = sb.settings().port;
    count_irq(c.irq);
    ASSERT_TRUE(dsp_reset(base));
    program_dma8(c.dma, 0x20000, 11);
    dsp_write(base, {0x40, 0xD3, 0x14, 0x0A, 0x00});  // 22,222 bytes a second, 11 bytes
    run_for(400 * kMicrosecond);
    EXPECT_EQ(interrupts, 0) << "11 bytes take 495 us";
    EXPECT_TRUE(sb.transfer_active());
    run_for(600 * kMicrosecond);
    EXPECT_EQ(interrupts, 1);
    EXPECT_FALSE(sb.transfer_active());
    EXPECT_EQ(sb.transfers_done(), 11u);
    EXPECT_TRUE(pc.dma().masked(c.dma)) << "the controller reached terminal count";
    EXPECT_EQ(in(0x08) & (1 << c.dma), 1 << c.dma);

    // Not acknowledged: the line stays high, so the next block gives the
    // edge-triggered controller nothing new.
    program_dma8(c.dma, 0x20000, 2);
    dsp_write(base, {0x14, 0x01, 0x00});
    run_for(2 * kMillisecond);
    EXPECT_EQ(interrupts, 1);
    in(base + 0x0E);  // acknowledge
    program_dma8(c.dma, 0x20000, 2);
    dsp_write(base, {0x14, 0x01, 0x00});
    run_for(2 * kMillisecond);
    EXPECT_EQ(interrupts, 2);
    in(base + 0x0E);
  }
}

// With its channel masked the DSP waits; it neither finishes nor rushes
// the bytes through once unmasked.
TEST_F(CardsTest, DspWaitsForAMaskedChannel) {
  SoundBlaster& sb = add_sb(SoundBlaster::Model::sbpro2, 0x220, 5, 1);
  count_irq(5);
  ASSERT_TRUE(dsp_reset(0x220));
  program_dma8(1, 0x20000, 11);
  out(0x0A, 0x05);
  dsp_write(0x220, {0x40, 0xD3, 0x14, 0x0A, 0x00});
  run_for(5 * kMillisecond);
  EXPECT_EQ(interrupts, 0);
  EXPECT_EQ(sb.transfers_done(), 0u);
  out(0x0A, 0x01);
  run_for(200 * kMicrosecond);
  EXPECT_EQ(interrupts, 0) << "the block is paced from the unmask on";
  run_for(1 * kMillisecond);
  EXPECT_EQ(interrupts, 1);
}

// A DSP wired (wrongly) to a word channel takes words from it: the fetch
// is sized by what the controller moves, not by what the DSP expects.
TEST_F(CardsTest, EightBitTransferOnAWordChannelStaysInItsBuffer) {
  SoundBlaster& sb = add_sb(SoundBlaster::Model::sb20, 0x220, 7, 5);
  ASSERT_TRUE(dsp_reset(0x220));
  out(0xD4, 0x05);
  out(0xD8, 0);
  out(0xD6, 0x49);
  out(0x8B, 0x02);
  out(0xC4, 0x00);
  out(0xC4, 0x00);
  out(0xC6, 0x3F);  // 64 words
  out(0xC6, 0x00);
  out(0xD4, 0x01);
  dsp_write(0x220, {0x40, 0xD3, 0x14, 0x3F, 0x00});
  run_for(5 * kMillisecond);
  EXPECT_EQ(sb.transfers_done(), 64u);
  EXPECT_FALSE(sb.transfer_active());
}

TEST_F(CardsTest, DspResetStopsHighSpeedAndDmaButKeepsTheMixer) {
  SoundBlaster& sb = add_sb(SoundBlaster::Model::sbpro2);
  ASSERT_TRUE(dsp_reset(0x220));
  out(0x224, 0x0E);
  out(0x225, 0x02);  // stereo
  program_dma8(1, 0x20000, 0x1000);
  dsp_write(0x220, {0x40, 0xEA, 0x48, 0xFF, 0x0F, 0x90});
  EXPECT_TRUE(sb.high_speed());
  dsp_write(0x220, {0xE1});
  EXPECT_EQ(in(0x22E) & 0x80, 0) << "high-speed mode takes no commands";
  EXPECT_TRUE(dsp_reset(0x220));
  EXPECT_FALSE(sb.high_speed());
  EXPECT_FALSE(sb.transfer_active());
  EXPECT_FALSE(sb.speaker_on());
  EXPECT_TRUE(sb.stereo_output()) << "the stereo bit lives in the mixer";
  out(0x224, 0x00);
  out(0x225, 0x00);  // mixer reset
  EXPECT_FALSE(sb.stereo_output());
}

TEST_F(CardsTest, SbProMixer) {
  SoundBlaster& sb = add_sb(SoundBlaster::Model::sbpro2);
  auto mixer = [&](uint8_t index) {
    out(0x224, index);
    return in(0x225);
  };
  auto set = [&](uint8_t index, uint8_t value) {
    out(0x224, index);
    out(0x225, value);
  };
  EXPECT_EQ(mixer(0x0E), 0x00) << "mono, filter in";
  set(0x04, 0xEE);
  EXPECT_EQ(mixer(0x04), 0xFF) << "bits 4 and 0 read as 1";
  set(0x22, 0x00);
  EXPECT_EQ(mixer(0x22), 0x11);
  set(0x0E, 0x22);
  EXPECT_EQ(mixer(0x0E), 0x22);
  EXPECT_TRUE(sb.stereo_output());
  EXPECT_EQ(in(0x224), 0x0E) << "the index reads back";
  set(0x00, 0x00);
  EXPECT_EQ(mixer(0x04), 0x99);
  EXPECT_EQ(mixer(0x0E), 0x00);
}

TEST_F(CardsTest, Sb16MixerCopiesOldRegistersAndReportsItsJumpers) {
  SoundBlaster::Settings st;
  st.model = SoundBlaster::Model::sb16;
  st.irq = 7;
  st.dma8 = 3;
  st.dma16 = 6;
  auto card = std::make_shared<SoundBlaster>(pc, st);
  pc.add_device(card);
  auto mixer = [&](uint8_t index) {
    out(0x224, index);
    return in(0x225);
  };
  auto set = [&](uint8_t index, uint8_t value) {
    out(0x224, index);
    out(0x225, value);
  };
  set(0x04, 0xF3);  // voice: left 15, right 3
  EXPECT_EQ(mixer(0x32), 0xF8);
  EXPECT_EQ(mixer(0x33), 0x38);
  set(0x22, 0x0F);  // master: left 0, right 15
  EXPECT_EQ(mixer(0x30), 0x08);
  EXPECT_EQ(mixer(0x31), 0xF8);
  set(0x0E, 0x02);
  EXPECT_EQ(mixer(0x0E), 0x00) << "no SB Pro stereo bit";
  EXPECT_FALSE(card->stereo_output());
  EXPECT_EQ(mixer(0x80), 0x04) << "IRQ 7";
  EXPECT_EQ(mixer(0x81), 0x48) << "DMA 3 and 6";
  set(0x80, 0x02);
  EXPECT_EQ(mixer(0x80), 0x04) << "read-only here";

  // 82h shows which interrupt is pending; +0Fh ends the 16-bit one.
  ASSERT_TRUE(dsp_reset(0x220));
  dsp_write(0x220, {0xF3});
  EXPECT_EQ(mixer(0x82), 0x02);
  in(0x22F);
  EXPECT_EQ(mixer(0x82), 0x00);
  dsp_write(0x220, {0xF2});
  EXPECT_EQ(mixer(0x82), 0x01);
  in(0x22E);
  EXPECT_EQ(mixer(0x82), 0x00);
}

TEST_F(CardsTest, PlainSoundBlasterHasNoMixer) {
  add_sb(SoundBlaster::Model::sb20);
  out(0x224, 0x0E);
  out(0x225, 0x02);
  EXPECT_EQ(in(0x224), 0xFF);
  EXPECT_EQ(in(0x225), 0xFF);
}

class UltraSoundTest : public CardsTest {
 protected:
  UltraSound& add_gus(bool max, uint16_t port = 0x240, uint32_t memory = 1u << 20) {
    UltraSound::Settings st;
    st.max = max;
    st.port = port;
    st.memory_bytes = memory;
    auto card = std::make_shared<UltraSound>(pc, st);
    pc.add_device(card);
    base_ = port;
    return *card;
  }
  void reg8(uint8_t reg, uint8_t value) {
    out(base_ + 0x103, reg);
    out(base_ + 0x105, value);
  }
  void reg16(uint8_t reg, uint16_t value) {
    out(base_ + 0x103, reg);
    pc.io().out16(uint16_t(base_ + 0x104), value);
  }
  uint8_t read8(uint8_t reg) {
    out(base_ + 0x103, reg);
    return in(base_ + 0x105);
  }
  uint16_t read16(uint8_t reg) {
    out(base_ + 0x103, reg);
    return pc.io().in16(uint16_t(base_ + 0x104));
  }
  void poke(uint32_t address, uint8_t value) {
    reg16(0x43, uint16_t(address));
    reg8(0x44, uint8_t(address >> 16));
    out(base_ + 0x107, value);
  }
  uint8_t peek(uint32_t address) {
    reg16(0x43, uint16_t(address));
    reg8(0x44, uint8_t(address >> 16));
    return in(base_ + 0x107);
  }
  uint16_t base_ = 0x240;
};

TEST_F(UltraSoundTest, CardMemoryByProgrammedIo) {
  UltraSound& gus = add_gus(false, 0x240, 256 * 1024);
  poke(0x0113, 0xD4);
  poke(0x0012, 0x53);
  poke(0x3FFFF, 0x77);
  EXPECT_EQ(peek(0x0113), 0xD4);
  EXPECT_EQ(peek(0x0012), 0x53);
  EXPECT_EQ(peek(0x3FFFF), 0x77) << "bits 19-16 come from register 44h";
  EXPECT_EQ(gus.peek_memory(0x3FFFF), 0x77);
  // No auto-increment: the next byte goes to the same address.
  out(0x347, 0x11);
  out(0x347, 0x22);
  EXPECT_EQ(peek(0x3FFFF), 0x22);
  EXPECT_EQ(peek(0x40000), 0) << "beyond the memory fitted: 0";
  poke(0x40000, 0x99);
  EXPECT_EQ(peek(0x40000), 0) << "and writes there are lost";
  // The address registers read back; a 16-bit one written bytewise changes
  // when its high byte arrives.
  reg16(0x43, 0x0000);
  out(0x343, 0x43);
  out(0x344, 0x34);
  EXPECT_EQ(read16(0x43), 0x0000) << "the old address until the high byte comes";
  out(0x343, 0x43);
  out(0x345, 0x12);
  EXPECT_EQ(read16(0x43), 0x1234);
}

TEST_F(UltraSoundTest, ResetStopsTheVoicesAndKeepsMemory) {
  UltraSound& gus = add_gus(false);
  reg8(0x4C, 0x07);
  poke(0x1000, 0x5A);
  reg8(0x0E, 0xD8);  // 25 voices
  EXPECT_EQ(gus.active_voices(), 25);
  EXPECT_EQ(read8(0x8E), 0xD8);
  out(0x342, 3);     // voice 3
  reg8(0x00, 0x00);  // running
  reg16(0x09, 0xF000);
  reg8(0x0C, 0x02);
  EXPECT_EQ(gus.voice(3).control, 0x00);
  EXPECT_EQ(read16(0x89), 0xF000);
  EXPECT_EQ(read8(0x8C), 0x02);

  reg8(0x4C, 0x00);
  EXPECT_EQ(gus.reset_register(), 0x00);
  EXPECT_EQ(gus.voice(3).control, 0x03) << "stopped";
  EXPECT_EQ(gus.voice(3).ramp_control, 0x03);
  EXPECT_EQ(gus.voice(3).volume, 0);
  EXPECT_EQ(gus.voice(3).pan, 7);
  EXPECT_EQ(gus.active_voices(), 14);
  EXPECT_EQ(peek(0x1000), 0x5A) << "card memory survives a reset";
  reg8(0x4C, 0x01);
  EXPECT_EQ(read8(0x4C), 0x01);

  // Fewer than 14 voices act as 14.
  reg8(0x0E, 0xC5);
  EXPECT_EQ(gus.active_voices(), 14);
}

TEST_F(UltraSoundTest, MaxBoardRevisionAndCodec) {
  for (bool max : {false, true}) {
    uint16_t port = max ? 0x260 : 0x240;
    add_gus(max, port);
    EXPECT_EQ(in(port + 0x506), max ? 0x0A : 0xFF) << max;
    out(port + 0x10C, 12);
    EXPECT_EQ(in(port + 0x10D), max ? 0x8A : 0xFF) << max;
    out(port + 0x10C, 2);
    out(port + 0x10D, 0x08);
    EXPECT_EQ(in(port + 0x10D), max ? 0x08 : 0xFF) << max;
  }
}

class ProAudioSpectrumTest : public CardsTest {
 protected:
  ProAudioSpectrum& add_pas(uint16_t port, int irq, int dma) {
    ProAudioSpectrum::Settings st;
    st.port = port;
    st.irq = irq;
    st.dma = dma;
    auto card = std::make_shared<ProAudioSpectrum>(pc, st);
    pc.add_device(card);
    return *card;
  }
  Regs multiplex(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r{};
    r.x.ax = ax;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    pc.cpu().software_interrupt(0x2F, r);
    return r;
  }
};

TEST_F(ProAudioSpectrumTest, ResidentDriverAnswersAndPassesTheRestOn) {
  // Someone else on the multiplex interrupt before the card's driver loads.
  int passed_on = 0;
  constexpr FarAddress kOther{0x0050, 0x0010};
  pc.cpu().place(kOther, [&](Regs& r) {
    ++passed_on;
    r.x.bx = 0x1234;
  });
  pc.cpu().set_vector(0x2F, kOther);
  add_pas(0x388, 7, 3);

  Regs r = multiplex(0xBC00, 0x3F3F);
  EXPECT_EQ(r.x.bx ^ r.x.cx ^ r.x.dx, 0x4D56);
  r = multiplex(0xBC04);
  EXPECT_EQ(r.h.bl, 3);
  EXPECT_EQ(r.h.cl, 7);
  EXPECT_EQ(r.x.ax, 0x4D56);
  EXPECT_EQ(passed_on, 0);
  r = multiplex(0x1600);
  EXPECT_EQ(passed_on, 1);
  EXPECT_EQ(r.x.bx, 0x1234);
}

TEST_F(ProAudioSpectrumTest, RegistersAtTheTranslatedPorts) {
  ProAudioSpectrum& pas = add_pas(0x28C, 10, 5);
  const uint16_t x = 0x28C ^ 0x388;
  // The interrupt control register: its revision bits do not take writes,
  // which is how a PAS 16 is told from older boards.
  uint16_t control = uint16_t(0x0B8B ^ x);
  EXPECT_EQ(in(control), 0x20);
  out(control, 0xE0 ^ 0x20);
  EXPECT_EQ(in(control), 0x20);
  out(control, 0xFF);
  EXPECT_EQ(in(control), 0x3F);
  EXPECT_EQ(in(0x0B8B), 0xFF) << "nothing at the untranslated port";
  // Interrupt status: a 1 written clears that bit.
  EXPECT_EQ(in(uint16_t(0x0B89 ^ x)), 0x00);
  out(uint16_t(0x0F8A ^ x), 0xD9);
  EXPECT_EQ(pas.register_value(0x0F8A), 0xD9);
  EXPECT_EQ(in(uint16_t(0xFF88 ^ x)), 0x03) << "board model: PAS 16";
  EXPECT_EQ(in(uint16_t(0xEF8B ^ x)) & 0x08, 0x08) << "16-bit capable";
}

}  // namespace
}  // namespace machine
