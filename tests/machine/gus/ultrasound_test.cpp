// The GF1 as a synthesizer, seen from its ports and its DAC output: samples
// read from card memory with interpolation, volume and pan; the voice and
// ramp control modes and their timing on the frame clock; the output rate
// by voice count; card memory by DMA; the MAX codec's gain on the output.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/gus/ultrasound.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/pic.h"
#include "tests/support/golden.h"

namespace machine {
namespace {

// Keeps the card's output: every format change and the 16-bit stereo frames.
class CaptureSink : public AudioSink {
 public:
  void write(const AudioFormat& format, const uint8_t* bytes, int frame_count) override {
    if (formats.empty() || !(formats.back() == format)) formats.push_back(format);
    const int frame_bytes = format.channels * format.bits / 8;
    raw.append(reinterpret_cast<const char*>(bytes), size_t(frame_count * frame_bytes));
    for (int i = 0; i < frame_count * 2; ++i)
      samples.push_back(int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8))));
  }
  bool wants_frames_soon() const override { return soon; }
  int16_t left(size_t frame) const { return samples.at(2 * frame); }
  int16_t right(size_t frame) const { return samples.at(2 * frame + 1); }
  size_t frames() const { return samples.size() / 2; }

  std::vector<AudioFormat> formats;
  std::vector<int16_t> samples;
  std::string raw;
  bool soon = true;  // else the card makes its frames in long blocks
};

constexpr FarAddress kIrqHandler{0x0050, 0x0000};
constexpr uint32_t kS = 1000 << 9;  // a loop start and end as 20.9 positions
constexpr uint32_t kE = 1100 << 9;

class Gf1Test : public ::testing::Test {
 protected:
  Machine pc{MachineConfig{}};
  CaptureSink sink;
  UltraSound* gus = nullptr;
  uint16_t base = 0x240;
  Nanos start = 0;
  int voices = 14;

  UltraSound& add(bool max = false, uint32_t memory = 1u << 20) {
    UltraSound::Settings st;
    st.max = max;
    st.port = base;
    st.memory_bytes = memory;
    auto card = std::make_shared<UltraSound>(pc, st);
    pc.add_device(card);
    pc.set_audio_sink(&sink);
    gus = card.get();
    return *card;
  }
  void SetUp() override { add(); }

  uint8_t in(uint16_t port) { return pc.io().in8(port); }
  void out(uint16_t port, uint8_t value) { pc.io().out8(port, value); }
  void reg8(uint8_t reg, uint8_t value) {
    out(base + 0x103, reg);
    out(base + 0x105, value);
  }
  void reg16(uint8_t reg, uint16_t value) {
    out(base + 0x103, reg);
    pc.io().out16(uint16_t(base + 0x104), value);
  }
  uint8_t read8(uint8_t reg) {
    out(base + 0x103, reg);
    return in(base + 0x105);
  }
  uint16_t read16(uint8_t reg) {
    out(base + 0x103, reg);
    return pc.io().in16(uint16_t(base + 0x104));
  }
  void poke(uint32_t address, uint8_t value) {
    reg16(0x43, uint16_t(address));
    reg8(0x44, uint8_t(address >> 16));
    out(base + 0x107, value);
  }
  void poke(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) poke(address + uint32_t(i), bytes[i]);
  }
  void select(int n) { out(base + 0x102, uint8_t(n)); }
  // A 20.9 position into an address register pair.
  void position_to(uint8_t high_reg, uint32_t position) {
    reg16(high_reg, uint16_t(position >> 16));
    reg16(uint8_t(high_reg + 1), uint16_t(position));
  }
  uint32_t position() { return (uint32_t(read16(0x8A) & 0x1FFF) << 16) | read16(0x8B); }

  struct VoiceSetup {
    uint8_t control = 0x00;
    uint32_t start = kS, end = kE, current = kS;  // 20.9 positions
    uint16_t frequency = 1024;                    // one sample a frame
    uint16_t volume = 0xFFF0;
    uint8_t pan = 0;
    uint8_t ramp_control = 0x03;
    uint8_t ramp_rate = 0, ramp_start = 0, ramp_end = 0;
  };
  void program(int n, const VoiceSetup& s) {
    select(n);
    reg8(0x00, 0x03);
    position_to(0x02, s.start);
    position_to(0x04, s.end);
    position_to(0x0A, s.current);
    reg16(0x01, s.frequency);
    reg16(0x09, s.volume);
    reg8(0x0C, s.pan);
    reg8(0x06, s.ramp_rate);
    reg8(0x07, s.ramp_start);
    reg8(0x08, s.ramp_end);
    reg8(0x0D, s.ramp_control);
    reg8(0x00, s.control);
  }

  // Holds the GF1 in reset with n active voices; run() lets it go with the
  // DAC on, and frame 0 comes at once.
  void hold(int n) {
    voices = n;
    reg8(0x4C, 0x00);
    reg8(0x0E, uint8_t(0xC0 | (n - 1)));
    out(base, 0x01);  // line out on
  }
  void run(uint8_t reset = 0x03) {
    start = pc.clock().now();
    reg8(0x4C, reset);
  }
  Nanos frame_time(int64_t k) const {
    return start + (k * voices * kSecond + UltraSound::kVoiceVisitsPerSecond - 1) / UltraSound::kVoiceVisitsPerSecond;
  }
  // Lets exactly k frames be made since run().
  void frames(int64_t k) {
    pc.run_until(frame_time(k - 1));
    gus->flush_audio();
    ASSERT_EQ(gus->frames_made(), uint64_t(k));
  }

  void count_irq(int irq) {
    pc.cpu().place(kIrqHandler, [this, irq](Regs&) {
      interrupt_times.push_back(pc.clock().now());
      read8(0x8F);  // the voice's IRQ
      read8(0x41);  // the DMA's
      if (irq >= 8) out(0xA0, 0x20);
      out(0x20, 0x20);
    });
    pc.cpu().set_vector(uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8), kIrqHandler);
    out(0x21, uint8_t(in(0x21) & ~0x04));
    out(0xA1, uint8_t(in(0xA1) & ~(1 << (irq - 8))));
  }
  std::vector<Nanos> interrupt_times;

  std::string loops_and_steps(bool frames_soon);
};

// ---- What a voice sounds like ----

// Linear interpolation at half a sample a frame, the full volume's gain of
// 511/512, cut toward zero; a 16-bit voice reads words of its bank.
TEST_F(Gf1Test, VoicesInterpolateAndScaleTheirSamples) {
  hold(14);
  poke(0x200, {0x00, 0x40, 0xC0, 0x7F});
  program(0, {.control = 0x08, .start = 0x200 << 9, .end = 0x204 << 9, .current = 0x200 << 9, .frequency = 512});
  // Words 1000 and -2000 at word address 100h of bank 1: bytes 40200h.
  poke(0x40200, {0xE8, 0x03, 0x30, 0xF8});
  program(1, {.control = 0x0C, .start = 0x40100 << 9, .end = 0x40102 << 9, .current = 0x40100 << 9, .pan = 15});
  run();
  frames(6);
  // Left: 0, 0.5, 1, 1.5, 2, 2.5 samples into 0, 16384, -16384, 32512.
  const int16_t left[] = {0, 8176, 16352, 0, -16352, 8048};
  // Right: the words in turn, looping over two.
  const int16_t right[] = {998, -1996, 998, -1996, 998, -1996};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(sink.left(i), left[i]) << i;
    EXPECT_EQ(sink.right(i), right[i]) << i;
  }
}

// The volume curve against the gains the hardware figures give, and the
// pan law's sides. A stopped voice keeps sounding its sample (the real
// card's behaviour), so a frozen voice makes a steady level to measure.
TEST_F(Gf1Test, VolumeCurveAndPanLaw) {
  struct Case {
    uint16_t volume;
    uint8_t pan;
    double left, right;  // gain of each side
  };
  // clang-format off
  const Case cases[] = {
      {0xFFF0, 0, 0.998, 0},    {0xF800, 0, 0.750, 0},       {0xEF80, 0, 0.492, 0},
      {0xE080, 0, 0.258, 0},    {0xC800, 0, 0.094, 0},       {0x8FF0, 0, 0.0078, 0},
      {0x1000, 0, 0, 0},        {0xFFF0, 15, 0, 0.998},      {0xFFF0, 7, 0.706, 0.706},
      {0xFFF0, 3, 0.998 * 0.944, 0.998 * 0.330}, {0xFFF0, 12, 0.998 * 0.290, 0.998 * 0.957},
  };
  // clang-format on
  hold(14);
  poke(0x100, {0x40, 0x40});
  for (const Case& c : cases) {
    program(0, {.control = 0x03, .current = 0x100 << 9, .volume = c.volume, .pan = c.pan});
    size_t first = sink.frames();
    run();
    frames(3);
    for (size_t i = first; i < sink.frames(); ++i) {
      EXPECT_NEAR(sink.left(i), 16384 * c.left, 16384 * c.left * 0.01 + 1)
          << std::hex << c.volume << " pan " << int(c.pan);
      EXPECT_NEAR(sink.right(i), 16384 * c.right, 16384 * c.right * 0.01 + 1)
          << std::hex << c.volume << " pan " << int(c.pan);
    }
    reg8(0x4C, 0x00);
    reg8(0x0E, 0xCD);
  }
}

// Which voices and settings reach the output at all.
TEST_F(Gf1Test, WhatIsHeard) {
  struct Case {
    const char* what;
    int voice;
    uint8_t control;
    int voices;
    uint8_t mix_control, reset;
    int16_t expect;
  };
  const Case cases[] = {
      {"a running voice", 0, 0x08, 14, 0x01, 0x03, 16352},
      {"a stopped voice, frozen at its sample", 0, 0x03, 14, 0x01, 0x03, 16352},
      {"voice 20 of 14 active", 20, 0x08, 14, 0x01, 0x03, 0},
      {"voice 20 of 21 active", 20, 0x08, 21, 0x01, 0x03, 16352},
      {"line output off", 0, 0x08, 14, 0x03, 0x03, 0},
      {"DAC off", 0, 0x08, 14, 0x01, 0x01, 0},
  };
  poke(0x100, {0x40, 0x40});
  for (const Case& c : cases) {
    hold(c.voices);
    program(c.voice,
            {.control = c.control, .start = 0x100 << 9, .end = 0x101 << 9, .current = 0x100 << 9, .frequency = 0});
    out(base, c.mix_control);
    size_t first = sink.frames();
    run(c.reset);
    frames(4);
    ASSERT_EQ(sink.frames(), first + 4) << c.what << ": silent frames still come";
    for (size_t i = first; i < sink.frames(); ++i) EXPECT_EQ(sink.left(i), c.expect) << c.what;
    select(c.voice);
    reg8(0x00, 0x03);
    reg16(0x09, 0);
  }
}

// ---- Voice control ----

TEST_F(Gf1Test, VoiceControlModes) {
  struct Case {
    const char* what;
    uint8_t control;
    uint8_t ramp_control;
    uint32_t current;
    uint16_t frequency;
    int frames;
    uint8_t expect_control;
    uint32_t expect_position;
  };
  const Case cases[] = {
      {"one-shot stops at the end and stays there", 0x00, 0x03, kS, 2048, 60, 0x01, kE},
      {"loop wraps to the start plus the overshoot", 0x08, 0x03, kS, 1536, 150, 0x08, kS + 12800},
      {"bidirectional turns at the end", 0x18, 0x03, kS, 1536, 100, 0x58, kE - 25600},
      {"bidirectional turns again at the start", 0x58, 0x03, kS + 1024, 1536, 4, 0x18, kS + 2048},
      {"backward loop wraps to the end", 0x48, 0x03, kS + 1024, 1536, 2, 0x48, kE - 512},
      {"backward one-shot stops at the start", 0x40, 0x03, kE, 2048, 60, 0x41, kS},
      {"one-shot with its IRQ", 0x20, 0x03, kS, 2048, 60, 0xA1, kE},
      {"rollover goes on past the end with the IRQ", 0x20, 0x07, kS, 2048, 60, 0xA0, kE + 10240},
      {"loop wins over rollover", 0x08, 0x07, kS, 1536, 150, 0x08, kS + 12800},
      {"stopped by bit 1 alone", 0x02, 0x03, kS, 2048, 60, 0x03, kS},
      {"started beyond the end: stops at the first step", 0x00, 0x03, kE + 5000, 2048, 1, 0x01, kE},
  };
  for (const Case& c : cases) {
    hold(14);
    program(5, {.control = c.control, .current = c.current, .frequency = c.frequency, .ramp_control = c.ramp_control});
    run();
    frames(c.frames);
    select(5);
    EXPECT_EQ(read8(0x80), c.expect_control) << c.what;
    EXPECT_EQ(position(), c.expect_position) << c.what;
    bool irq = c.expect_control & 0x80;
    EXPECT_EQ(in(base + 6) & 0x20, irq ? 0x20 : 0) << c.what;
    if (irq) {
      EXPECT_EQ(read8(0x8F), 0x20 | 0x40 | 5) << c.what << ": voice 5, wavetable IRQ (bit 7 low)";
      EXPECT_EQ(in(base + 6) & 0x20, 0) << c.what << ": cleared by the read";
      select(5);
      EXPECT_EQ(read8(0x80) & 0x80, 0) << c.what;
    }
    EXPECT_EQ(read8(0x8F) & 0xC0, 0xC0) << c.what << ": nothing pending";
  }
}

// A voice IRQ reaches the bus at the frame that raises it, with the master
// IRQ enable and the latches on.
TEST_F(Gf1Test, VoiceIrqComesAtItsFrame) {
  count_irq(11);
  hold(25);
  out(base, 0x08);  // latches on, line out on
  program(2, {.control = 0x20, .frequency = 2048});
  run(0x07);
  // Step 50 reaches the end: it is frame 49's.
  pc.run_until(frame_time(60));
  ASSERT_EQ(interrupt_times.size(), 1u);
  EXPECT_GE(interrupt_times[0], frame_time(49));
  EXPECT_LT(interrupt_times[0], frame_time(50));

  // Without the master enable the status shows it, the bus does not.
  hold(25);
  out(base, 0x08);
  program(2, {.control = 0x20, .frequency = 2048});
  run(0x03);
  pc.run_until(frame_time(60));
  EXPECT_EQ(interrupt_times.size(), 1u);
  EXPECT_EQ(in(base + 6) & 0x20, 0x20);
}

// ---- Volume ramps ----

TEST_F(Gf1Test, RampsRunAtTheirRate) {
  struct Case {
    const char* what;
    uint8_t rate, ramp_start, ramp_end, control;
    uint16_t from;
    int frames;  // when it reaches its bound
    uint16_t expect_volume;
    uint8_t expect_control;
  };
  // clang-format off
  const Case cases[] = {
      {"up, 63 steps every frame", 0x3F, 0x10, 0xEF, 0x00, 0x1000, 57, 0xEF00, 0x01},
      {"up, every 8th frame", 0x7F, 0x10, 0xEF, 0x00, 0x1000, 57 * 8, 0xEF00, 0x01},
      {"down, every 64th frame", 0xBF, 0x10, 0xEF, 0x40, 0xEF80, 57 * 64, 0x1000, 0x41},
      {"up, one step every 512th frame", 0xC1, 0x10, 0x11, 0x00, 0x1000, 16 * 512, 0x1100, 0x01},
      {"down, starting below its bound", 0x3F, 0x10, 0xEF, 0x40, 0x0800, 1, 0x1000, 0x41},
      {"looping, with its IRQ", 0x3F, 0x10, 0x20, 0x28, 0x1000, 5, 0x13B0, 0xA8},
      {"bidirectional", 0x3F, 0x10, 0x20, 0x18, 0x1000, 5, 0x1C50, 0x58},
  };
  // clang-format on
  for (const Case& c : cases) {
    hold(25);
    program(7, {.control = 0x03,
                .volume = c.from,
                .ramp_control = c.control,
                .ramp_rate = c.rate,
                .ramp_start = c.ramp_start,
                .ramp_end = c.ramp_end});
    run();
    if (c.frames > 1) {
      frames(c.frames - 1);
      select(7);
      EXPECT_EQ(read8(0x8D), c.control) << c.what << ": still on its way";
      EXPECT_NE(read16(0x89), c.expect_volume) << c.what;
    }
    frames(c.frames);
    select(7);
    EXPECT_EQ(read16(0x89), c.expect_volume) << c.what;
    EXPECT_EQ(read8(0x8D), c.expect_control) << c.what;
    bool irq = c.expect_control & 0x80;
    EXPECT_EQ(in(base + 6) & 0x40, irq ? 0x40 : 0) << c.what;
    if (irq) {
      EXPECT_EQ(read8(0x8F), 0x80 | 0x20 | 7) << c.what << ": voice 7, ramp IRQ (bit 6 low)";
    }
  }
}

// ---- Output rate ----

TEST_F(Gf1Test, OutputRateFollowsTheVoiceCount) {
  struct Case {
    int voices;
    int rate_hz;
    size_t frames_in_a_second;  // frame 0 included
  };
  const Case cases[] = {{14, 44100, 44101}, {25, 24696, 24697}, {32, 19294, 19294}};
  for (const Case& c : cases) {
    EXPECT_EQ(UltraSound::output_rate_hz(c.voices), c.rate_hz);
    sink = CaptureSink{};
    hold(c.voices);
    run();
    pc.run_until(start + kSecond);
    gus->flush_audio();
    ASSERT_EQ(sink.formats.size(), 1u) << c.voices;
    EXPECT_EQ(sink.formats[0], (AudioFormat{c.rate_hz, 2, 16})) << c.voices;
    EXPECT_EQ(sink.frames(), c.frames_in_a_second) << c.voices;
  }
  // A new count takes effect at the next frame, in the new format.
  sink = CaptureSink{};
  hold(14);
  run();
  pc.run_until(start + kSecond / 2);
  reg8(0x0E, 0xD8);
  pc.run_until(start + kSecond);
  gus->flush_audio();
  ASSERT_EQ(sink.formats.size(), 2u);
  EXPECT_EQ(sink.formats[1].rate_hz, 24696);
  EXPECT_NEAR(double(sink.frames()), 44100 / 2 + 24696 / 2, 2);
  // In reset the GF1 makes nothing.
  size_t before = sink.frames();
  reg8(0x4C, 0x00);
  pc.run_until(pc.clock().now() + kSecond);
  gus->flush_audio();
  EXPECT_EQ(sink.frames(), before);
}

// ---- Card memory by DMA ----

class Gf1DmaTest : public Gf1Test {
 protected:
  static constexpr uint32_t kBuffer = 0x20000;  // host buffer, 64 KiB aligned

  void fill_host(uint32_t at, size_t n, uint8_t seed) {
    for (size_t i = 0; i < n; ++i) pc.memory().write8(at + uint32_t(i), uint8_t(seed + i * 7 + (i >> 8)));
  }
  uint8_t host(uint32_t at) { return pc.memory().read8(at); }
  // The controller as the driver sets it: single transfer, no auto-init.
  void program_8237(int ch, uint32_t physical, uint32_t units, bool to_card) {
    uint8_t mode = uint8_t((to_card ? 0x48 : 0x44) | (ch & 3));
    if (ch < 4) {
      static const uint16_t page[4] = {0x87, 0x83, 0x81, 0x82};
      out(0x0A, uint8_t(ch | 4));
      out(0x0B, mode);
      out(0x0C, 0);
      out(uint16_t(2 * ch), uint8_t(physical));
      out(uint16_t(2 * ch), uint8_t(physical >> 8));
      out(uint16_t(2 * ch + 1), uint8_t(units - 1));
      out(uint16_t(2 * ch + 1), uint8_t((units - 1) >> 8));
      out(page[ch], uint8_t(physical >> 16));
      out(0x0A, uint8_t(ch));
    } else {
      static const uint16_t page[4] = {0x8F, 0x8B, 0x89, 0x8A};
      const uint16_t address = uint16_t(0xC0 + 4 * (ch & 3)), count = uint16_t(address + 2);
      uint32_t word = physical >> 1;
      out(0xD4, uint8_t((ch & 3) | 4));
      out(0xD6, mode);
      out(0xD8, 0);
      out(address, uint8_t(word));
      out(address, uint8_t(word >> 8));
      out(count, uint8_t(units - 1));
      out(count, uint8_t((units - 1) >> 8));
      out(page[ch & 3], uint8_t((physical >> 16) & 0xFE));
      out(0xD4, uint8_t(ch & 3));
    }
  }
  bool terminal_count(int ch) { return ch < 4 ? (in(0x08) & (1 << ch)) : (in(0xD0) & (1 << (ch & 3))); }
  // One transfer as the driver makes it: 42h, then 41h starts it; waits
  // for the controller's terminal count. Returns how long it took.
  Nanos transfer(int ch, uint32_t physical, uint32_t units, uint32_t card_address, uint8_t control) {
    program_8237(ch, physical, units, !(control & 0x02));
    uint16_t start_reg = uint16_t(card_address >> 4);
    if (ch >= 4) start_reg = uint16_t((start_reg & 0xC000) | ((start_reg & 0x3FFF) >> 1));
    reg16(0x42, start_reg);
    Nanos began = pc.clock().now();
    reg8(0x41, control);
    bool tc = false;
    while (!tc && pc.clock().now() - began < kSecond) {
      pc.run_until(pc.clock().now() + 10 * kMicrosecond);
      tc = terminal_count(ch);
    }
    EXPECT_TRUE(tc) << "no terminal count";
    return pc.clock().now() - began;
  }
};

TEST_F(Gf1DmaTest, UploadsEndAtTerminalCount) {
  struct Case {
    const char* what;
    int channel;
    uint8_t control;
    uint32_t card_address;
    uint32_t bytes;
    double seconds;  // at about 650,000 requests a second / divisor
  };
  const Case cases[] = {
      {"8-bit channel", 1, 0x21, 0x01000, 1000, 1000 / 650e3},
      {"8-bit, sign flipped", 3, 0xA1, 0x02000, 1000, 1000 / 650e3},
      {"8-bit, rate divisor 4", 1, 0x39, 0x03000, 1000, 4 * 1000 / 650e3},
      {"16-bit channel, in bank 1", 5, 0x25, 0x40020, 1000, 500 / 650e3},
      {"16-bit channel, 16-bit data flipped", 7, 0xE5, 0x80040, 1000, 500 / 650e3},
  };
  uint8_t seed = 1;
  for (const Case& c : cases) {
    // The card takes its channel from the DMA latch, as the driver sets it.
    const uint8_t code[8] = {0, 1, 0, 2, 0, 3, 4, 5};
    out(base, 0x03);
    out(base + 0x0B, code[c.channel]);
    ASSERT_EQ(gus->dma_channel(), c.channel);
    fill_host(kBuffer, c.bytes, seed);
    reg8(0x41, 0x00);
    Nanos took = transfer(c.channel, kBuffer, c.channel >= 4 ? c.bytes / 2 : c.bytes, c.card_address, c.control);
    EXPECT_NEAR(double(took) / kSecond, c.seconds, c.seconds * 0.05 + 20e-6) << c.what;
    for (uint32_t i = 0; i < c.bytes; ++i) {
      uint8_t expect = host(kBuffer + i);
      if ((c.control & 0x80) && (!(c.control & 0x40) || (i & 1))) expect ^= 0x80;
      ASSERT_EQ(gus->peek_memory(c.card_address + i), expect) << c.what << " at " << i;
    }
    EXPECT_EQ(gus->peek_memory(c.card_address + c.bytes), 0) << c.what << ": not a byte more";
    EXPECT_EQ(in(base + 6) & 0x80, 0x80) << c.what << ": terminal-count IRQ pending";
    uint8_t control = read8(0x41);
    EXPECT_EQ(control & 0x41, 0x40) << c.what << ": transfer over, IRQ pending in bit 6";
    EXPECT_EQ(read8(0x41) & 0x40, 0) << c.what << ": and cleared by the read";
    EXPECT_EQ(in(base + 6) & 0x80, 0) << c.what;
    EXPECT_FALSE(gus->dma_busy());
    seed = uint8_t(seed + 40);
  }
}

// The card's DMA address stays in its 256 KiB bank; the driver splits a
// sample that crosses a bank boundary into two transfers.
TEST_F(Gf1DmaTest, TransfersStayInTheirBank) {
  constexpr uint32_t kAt = 0x3FA00, kBytes = 3000, kFirst = 0x40000 - kAt;
  fill_host(kBuffer, kBytes + 2, 9);
  transfer(1, kBuffer, kFirst, kAt, 0x21);
  EXPECT_EQ(read8(0x41) & 0x40, 0x40);
  transfer(1, kBuffer + kFirst, kBytes - kFirst + 2, 0x40000, 0x21);
  EXPECT_EQ(read8(0x41) & 0x40, 0x40);
  for (uint32_t i = 0; i < kBytes + 2; ++i) ASSERT_EQ(gus->peek_memory(kAt + i), host(kBuffer + i)) << i;

  // In one transfer the tail wraps to the start of the bank instead.
  fill_host(kBuffer, kBytes, 77);
  transfer(1, kBuffer, kBytes, kAt, 0x21);
  EXPECT_EQ(gus->peek_memory(0x00000), host(kBuffer + kFirst));
  EXPECT_EQ(gus->peek_memory(0x40000), uint8_t(9 + kFirst * 7 + (kFirst >> 8))) << "the split upload's byte stays";
}

TEST_F(Gf1DmaTest, CardToHostAndTheTerminalCountIrq) {
  poke(0x5000, {0x11, 0x22, 0x33, 0x44});
  transfer(1, kBuffer, 4, 0x5000, 0x23);
  EXPECT_EQ(host(kBuffer), 0x11);
  EXPECT_EQ(host(kBuffer + 3), 0x44);
  EXPECT_EQ(read8(0x41) & 0x40, 0x40);

  // With the master IRQ enable and the latches on, the end reaches the bus;
  // without the IRQ bit in 41h nothing is pending.
  count_irq(11);
  reg8(0x4C, 0x07);
  out(base, 0x08);
  transfer(1, kBuffer, 64, 0x6000, 0x21);
  pc.run_until(pc.clock().now() + kMillisecond);
  EXPECT_EQ(interrupt_times.size(), 1u);
  transfer(1, kBuffer, 64, 0x6000, 0x01);
  pc.run_until(pc.clock().now() + kMillisecond);
  EXPECT_EQ(interrupt_times.size(), 1u);
  EXPECT_EQ(read8(0x41) & 0x40, 0);

  // A masked channel holds the card up; unmasked it goes on where it was.
  program_8237(1, kBuffer, 2000, true);
  reg16(0x42, 0x700);
  reg8(0x41, 0x21);
  pc.run_until(pc.clock().now() + 500 * kMicrosecond);
  out(0x0A, 0x05);
  pc.run_until(pc.clock().now() + 10 * kMillisecond);
  EXPECT_TRUE(gus->dma_busy());
  EXPECT_FALSE(terminal_count(1));
  out(0x0A, 0x01);
  pc.run_until(pc.clock().now() + 3 * kMillisecond);
  EXPECT_FALSE(gus->dma_busy());
  EXPECT_EQ(interrupt_times.size(), 2u);
}

// ---- UltraSound MAX ----

class Gf1MaxTest : public Gf1Test {
 protected:
  void SetUp() override { add(true); }
  // A frozen voice at 16384 with the full volume, centred: 11,563 a side.
  int16_t level_after(uint8_t left_reg, uint8_t right_reg, int16_t* right) {
    out(uint16_t(base + 0x10C), 2);
    out(uint16_t(base + 0x10D), left_reg);
    out(uint16_t(base + 0x10C), 3);
    out(uint16_t(base + 0x10D), right_reg);
    size_t first = sink.frames();
    pc.run_until(pc.clock().now() + kMillisecond);
    gus->flush_audio();
    *right = sink.right(sink.frames() - 1);
    EXPECT_GT(sink.frames(), first);
    return sink.left(sink.frames() - 1);
  }
  void frozen_voice() {
    hold(14);
    poke(0x100, {0x40, 0x40});
    program(0, {.control = 0x03, .current = 0x100 << 9, .pan = 7});
    run();
  }
};

TEST_F(Gf1MaxTest, CodecGainActsOnTheGf1Output) {
  struct Case {
    uint8_t left_reg, right_reg;
    double left_db, right_db;  // -1000: muted
  };
  const Case cases[] = {{0x08, 0x08, 0, 0}, {0x00, 0x10, 12, -12}, {0x80, 0x08, -1000, 0}, {0x0C, 0x04, -6, 6}};
  frozen_voice();
  for (const Case& c : cases) {
    int16_t right;
    int16_t left = level_after(c.left_reg, c.right_reg, &right);
    auto expect = [](double db) { return db < -999 ? 0.0 : std::min(32767.0, 11563 * std::pow(10, db / 20)); };
    EXPECT_NEAR(left, expect(c.left_db), 2) << std::hex << int(c.left_reg);
    EXPECT_NEAR(right, expect(c.right_db), 2) << std::hex << int(c.right_reg);
  }
  // Codec disabled in board control: its ports are gone and the GF1 is
  // heard as it is.
  out(uint16_t(base + 0x106), 0x04);
  EXPECT_EQ(gus->codec_port(), 0);
  int16_t right;
  EXPECT_EQ(level_after(0x00, 0x80, &right), 11563);
  EXPECT_EQ(right, 11563);
  EXPECT_EQ(in(uint16_t(base + 0x10D)), 0xFF);
  // Enabled at another port, it answers there.
  out(uint16_t(base + 0x106), 0x42);
  EXPECT_EQ(gus->codec_port(), 0x32C);
  out(0x32C, 12);
  EXPECT_EQ(in(0x32D), 0x8A);
  EXPECT_EQ(in(uint16_t(base + 0x10C)), 0xFF);
}

TEST_F(Gf1Test, PlainCardHasNoCodecGain) {
  hold(14);
  poke(0x100, {0x40, 0x40});
  program(0, {.control = 0x03, .current = 0x100 << 9, .pan = 7});
  run();
  out(uint16_t(base + 0x10C), 2);
  out(uint16_t(base + 0x10D), 0x00);
  frames(3);
  EXPECT_EQ(sink.left(2), 11563);
  EXPECT_EQ(gus->codec_port(), 0);
}

// ---- The whole output ----

// A small program: a one-shot note ramping up, a looped 16-bit tone that
// moves across the field, and a bidirectional loop fading out on the right.
TEST_F(Gf1Test, GoldenOutputOfASmallProgram) {
  hold(25);
  std::vector<uint8_t> note(200), tone(64), wave(48);
  for (size_t i = 0; i < note.size(); ++i) note[i] = uint8_t(int8_t((i % 25) * 9 - 110) * (200 - int(i)) / 200);
  for (size_t i = 0; i < 32; ++i) {
    int16_t s = int16_t(i < 16 ? -12000 + 1500 * int(i) : 12000 - 1500 * int(i - 16));
    tone[2 * i] = uint8_t(s);
    tone[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
  }
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = uint8_t(int8_t(i * 5 - 120));
  poke(0x0000, note);
  poke(0x00C8, note.back());
  poke(0x40000, tone);  // word address 40000h
  poke(0x1000, wave);
  program(0, {.control = 0x00,
              .start = 0,
              .end = 200 << 9,
              .current = 0,
              .frequency = 700,
              .volume = 0x1000,
              .pan = 3,
              .ramp_control = 0x00,
              .ramp_rate = 0x3F,
              .ramp_start = 0x10,
              .ramp_end = 0xEF});
  program(1, {.control = 0x0C,
              .start = 0x40000 << 9,
              .end = 0x40020 << 9,
              .current = 0x40000 << 9,
              .frequency = 1500,
              .volume = 0xE800,
              .pan = 12});
  program(2, {.control = 0x18,
              .start = 0x1000 << 9,
              .end = 0x1030 << 9,
              .current = 0x1000 << 9,
              .frequency = 2600,
              .volume = 0xF800,
              .pan = 15,
              .ramp_control = 0x40,
              .ramp_rate = 0x48,
              .ramp_start = 0x10,
              .ramp_end = 0xF8});
  run();
  pc.run_until(start + 10 * kMillisecond);
  select(1);
  reg8(0x0C, 0);  // the tone moves to the left
  pc.run_until(start + 20 * kMillisecond);
  gus->flush_audio();
  ASSERT_EQ(sink.formats.size(), 1u);
  EXPECT_EQ(sink.formats[0], (AudioFormat{24696, 2, 16}));
  EXPECT_EQ(sink.frames(), 494u);
  golden::expect_golden("gf1_small_program.bin", sink.raw);
}

// Loops of every length against every step: shorter and longer than a
// frame's step, wrapping several times in a few frames, ending at a
// fraction and at the top of card memory (whose next sample is address
// 0's); fast steps, volume ramps on looping voices, a wrap's IRQ, a loop
// begun past its end; registers rewritten on the way. The output, then each
// voice's control, position and volume and the IRQs pending, byte for byte.
std::string Gf1Test::loops_and_steps(bool frames_soon) {
  struct Case {
    uint8_t control;
    uint32_t start, end, current;  // 20.9 positions
    uint16_t frequency;            // 1,024 a sample a frame
    uint8_t ramp_control = 0x03, ramp_rate = 0, ramp_start = 0, ramp_end = 0;
    uint16_t volume = 0xC800;
  };
  constexpr uint32_t kA = 0x2000 << 9;  // an 8-bit region
  constexpr uint32_t kW = 0x40000;      // word address of a 16-bit one
  constexpr uint32_t kTop = 0xFFF00 << 9;
  // clang-format off
  const Case cases[] = {
      {0x08, kA + (10 << 9), kA + (13 << 9), kA, 1024},                    // three samples at one a frame
      {0x08, kA + (40 << 9), kA + (45 << 9), kA + (40 << 9), 2970},        // five, at 2.9
      {0x08, kA + (60 << 9), kA + (62 << 9), kA + (60 << 9), 3072},        // a step longer than the loop
      {0x08, kA + (70 << 9), kA + (71 << 9), kA + (70 << 9), 512},         // one sample at a half
      {0x08, kA + (80 << 9), kA + (84 << 9), kA + (80 << 9), 4096},        // a step as long as the loop
      {0x08, kA + (100 << 9), kA + (400 << 9), kA + (100 << 9), 8090},     // fast
      {0x08, kA + (500 << 9), kA + (564 << 9), kA + (500 << 9), 380, 0x18, 0x3F, 0x20, 0xC0},  // ramp every frame
      {0x08, kA + (600 << 9), kA + (640 << 9), kA + (600 << 9), 1331, 0x18, 0x45, 0x40, 0xC8}, // every 8th
      {0x08, kA + (700 << 9), kA + (800 << 9), kA + (650 << 9), 922, 0x20, 0x8A, 0x10, 0xCC},  // every 64th to its IRQ
      {0x28, kA + (900 << 9), kA + (930 << 9), kA + (900 << 9), 1741},     // wraps with the IRQ
      {0x0C, (kW + 8) << 9, (kW + 15) << 9, kW << 9, 1229},               // 16-bit, seven words
      {0x08, kTop + (0xE0 << 9), kTop + (0xFF << 9) + 300, kTop + (0xF0 << 9), 1126},  // at the top
      {0x08, kA + (1000 << 9), kA + (1010 << 9), kA + (1020 << 9), 1024},  // begun past its end
      {0x48, kA + (1100 << 9), kA + (1133 << 9), kA + (1130 << 9), 1500},  // backward
      {0x08, kA + (1200 << 9) + 77, kA + (1217 << 9) + 411, kA + (1200 << 9), 1024},  // fractions, seventeen samples
      {0x00, kA + (1300 << 9), kA + (1500 << 9), kA + (1300 << 9), 3379},  // one-shot, fast
      {0x08, kA + (1600 << 9), kA + (1601 << 9), kA + (1600 << 9), 1024},  // one sample at one a frame
      {0x08, kA + (1700 << 9), kA + (1710 << 9), kA + (1700 << 9), 20000}, // faster than the loop
      {0x18, kA + (1800 << 9), kA + (1812 << 9), kA + (1800 << 9), 700},   // bidirectional
      {0x08, kA + (1900 << 9), kA + (2400 << 9), kA + (1900 << 9), 1800, 0x00, 0x3F, 0x10, 0xD0, 0x1000},  // ramp up
      {0x08, kA + (2000 << 9), kA + (2257 << 9), kA + (2000 << 9), 1024},  // blocks that end at a wrap
      {0x08, kA + (2200 << 9), kA + (2264 << 9), kA + (2200 << 9), 256},
      // Loops fifteen or sixteen steps long, wrapping at every place in a
      // group of frames, some a fraction of a step into it.
      {0x08, kA + (2050 << 9), kA + (2050 << 9) + 7936, kA + (2050 << 9), 1024},
      {0x08, kA + (2080 << 9), kA + (2080 << 9) + 5632, kA + (2070 << 9), 717},
      {0x08, kA + (2100 << 9) + 100, kA + (2100 << 9) + 8500, kA + (2100 << 9), 521},
      {0x08, kA + (2130 << 9), kA + (2146 << 9), kA + (2130 << 9), 1000},
  };
  // clang-format on
  sink = CaptureSink{};
  sink.soon = frames_soon;
  hold(32);
  // Pseudo-random samples over the regions the voices read.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  std::vector<uint8_t> bytes(2500);
  for (uint8_t& b : bytes) b = next();
  poke(0x2000, bytes);
  std::vector<uint8_t> words(64), top(256);
  for (uint8_t& b : words) b = next();
  for (uint8_t& b : top) b = next();
  poke(kW * 2, words);  // word address 40000h: bytes 80000h
  poke(0xFFF00, top);
  poke(0, 0x6B);  // the sample after the last address
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    program(int(n), {.control = c.control,
                     .start = c.start,
                     .end = c.end,
                     .current = c.current,
                     .frequency = c.frequency,
                     .volume = c.volume,
                     .pan = uint8_t(n % 16),
                     .ramp_control = c.ramp_control,
                     .ramp_rate = c.ramp_rate,
                     .ramp_start = c.ramp_start,
                     .ramp_end = c.ramp_end});
  }
  run();
  pc.run_until(start + 7 * kMillisecond);
  select(0);
  reg16(0x01, 1900);  // faster
  select(3);
  position_to(0x04, kA + (70 << 9) + 200);  // a shorter loop
  select(7);
  reg8(0x0C, 15);
  pc.run_until(start + 13 * kMillisecond + 333 * kMicrosecond);
  select(5);
  reg16(0x01, 700);
  pc.run_until(start + 60 * kMillisecond);
  gus->flush_audio();
  std::string state = sink.raw;
  for (int n = 0; n < int(std::size(cases)); ++n) {
    select(n);
    const uint32_t values[] = {read8(0x80), position(), read16(0x89), read8(0x8D)};
    for (uint32_t v : values) state.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  for (int i = 0; i < 4; ++i) state.push_back(char(read8(0x8F)));
  EXPECT_EQ(sink.frames(), 1158u);
  return state;
}

// The same bytes with the frames made in blocks of other lengths, and from
// the mixer that does without the host's vector units.
TEST_F(Gf1Test, GoldenOutputOfLoopsAndSteps) {
  golden::expect_golden("gf1_loops_and_steps.bin", loops_and_steps(true));
  golden::expect_golden("gf1_loops_and_steps.bin", loops_and_steps(false));
  UltraSound::set_vector_mixing(false);
  const std::string plain = loops_and_steps(true);
  UltraSound::set_vector_mixing(true);
  golden::expect_golden("gf1_loops_and_steps.bin", plain);
}

}  // namespace
}  // namespace machine
