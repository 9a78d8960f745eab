// The virtual Pro AudioSpectrum 16 played the way its DOS driver plays it:
// the 8237 ring, the card's sample-rate timer and sample buffer counter,
// the cross channel and filter controls, the interrupt it raises and the
// status write that clears it, and the MVA508's PCM level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_wav.h"
#include "machine/audio_sink.h"
#include "machine/machine.h"
#include "machine/pas/pas16.h"

namespace machine {
namespace {

constexpr FarAddress kIrqHandler{0x0050, 0x0000};
constexpr uint32_t kRing = 0x30000;

struct RecordingSink : AudioSink {
  void write(const AudioFormat& f, const uint8_t* bytes, int frame_count) override {
    format = f;
    for (int i = 0; i < frame_count; ++i) {
      const uint8_t* p = bytes + i * 4;
      frames.push_back({int16_t(p[0] | (p[1] << 8)), int16_t(p[2] | (p[3] << 8))});
    }
  }
  struct Frame {
    int16_t left, right;
    bool operator==(const Frame&) const = default;
  };
  AudioFormat format;
  std::vector<Frame> frames;
};
using Frame = RecordingSink::Frame;

class Pas16Test : public ::testing::Test {
 protected:
  Pas16Test() { fresh_machine(); }

  Machine& pc() { return *machine_; }
  void fresh_machine() {
    machine_ = std::make_unique<Machine>(MachineConfig{});
    machine_->set_audio_sink(&sink);
    sink = RecordingSink{};
    irq_times.clear();
  }
  uint8_t in(uint16_t port) { return pc().io().in8(port); }
  void out(uint16_t port, uint8_t value) { pc().io().out8(port, value); }
  void run_for(Nanos span) { pc().run_until(pc().clock().now() + span); }

  ProAudioSpectrum& add_card(uint16_t port, int irq, int dma) {
    ProAudioSpectrum::Settings st;
    st.port = port;
    st.irq = irq;
    st.dma = dma;
    auto card = std::make_shared<ProAudioSpectrum>(pc(), st);
    pc().add_device(card);
    base_ = port;
    // The handler ends the interrupt but leaves the card's flag alone.
    pc().cpu().place(kIrqHandler, [this, irq](Regs&) {
      irq_times.push_back(pc().clock().now());
      if (irq >= 8) out(0xA0, 0x20);
      out(0x20, 0x20);
    });
    pc().cpu().set_vector(uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8), kIrqHandler);
    if (irq < 8) {
      out(0x21, uint8_t(in(0x21) & ~(1 << irq)));
    } else {
      out(0x21, uint8_t(in(0x21) & ~0x04));
      out(0xA1, uint8_t(in(0xA1) & ~(1 << (irq - 8))));
    }
    return *card;
  }

  // A register by its number for a card at 388h.
  uint16_t reg(uint16_t number) const { return uint16_t(number ^ (base_ ^ 0x388)); }
  void set(uint16_t number, uint8_t value) { out(reg(number), value); }
  uint8_t get(uint16_t number) { return in(reg(number)); }
  void mixer(uint8_t select, uint8_t value) {
    set(0x078B, select);
    set(0x078B, value);
  }

  void program_dma(int ch, uint32_t physical, uint32_t bytes) {
    static const uint8_t kPage[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    const bool word = ch >= 4;
    const int n = ch & 3;
    const uint16_t mask = word ? 0xD4 : 0x0A, mode = word ? 0xD6 : 0x0B, flip_flop = word ? 0xD8 : 0x0C;
    const uint16_t address_port = uint16_t(word ? 0xC0 + 4 * n : 2 * n);
    const uint16_t count_port = uint16_t(address_port + (word ? 2 : 1));
    const uint32_t address = word ? physical >> 1 : physical;
    const uint32_t count = (word ? bytes / 2 : bytes) - 1;
    out(mask, uint8_t(n | 4));
    out(mode, uint8_t(0x58 | n));
    out(flip_flop, 0);
    out(address_port, uint8_t(address));
    out(address_port, uint8_t(address >> 8));
    out(count_port, uint8_t(count));
    out(count_port, uint8_t(count >> 8));
    out(kPage[ch], uint8_t(physical >> 16));
    set(0x0F8A, 0x80);
    out(mask, uint8_t(n));
  }

  // The driver's reset: PCM level down, the engine, its gates and
  // interrupts off, pending flags cleared, PCM level up again.
  void reset_card() {
    mixer(0x95, 0x00);
    set(0x0B8A, 0x21);
    set(0x0F8A, 0x99);
    set(0x8389, uint8_t(get(0x8389) & 0xF3));
    set(0x0B8B, uint8_t(get(0x0B8B) & 0xF3));
    set(0x0F8A, 0x19);
    set(0x0B89, get(0x0B89));
    mixer(0x95, 0x1F);
  }

  // The driver's start: the rate divisor on counter 0, the buffer count on
  // counter 1, the interrupt, the sample format, the engine, the gates.
  void start(uint16_t divisor, uint16_t count, uint8_t config2, uint8_t cross) {
    set(0x138B, 0x36);
    set(0x1388, uint8_t(divisor));
    set(0x1388, uint8_t(divisor >> 8));
    set(0x138B, 0x74);
    set(0x1389, uint8_t(count));
    set(0x1389, uint8_t(count >> 8));
    set(0x0B89, 0xFF);
    set(0x0B8B, uint8_t(get(0x0B8B) | 0x08));
    set(0x8389, uint8_t((get(0x8389) & 0xE3) | config2));
    set(0x0F8A, 0x99);
    set(0x0F8A, cross);
    set(0x0B8A, 0xE1);
  }

  void fill_ring(const std::vector<uint8_t>& pattern, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) pc().memory().write8(kRing + i, pattern[i % pattern.size()]);
  }

  RecordingSink sink;
  std::unique_ptr<Machine> machine_;
  std::vector<Nanos> irq_times;
  uint16_t base_ = 0x388;
};

const std::vector<uint8_t> kWords = {0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF};  // 1234h 8000h 7FFFh FFFFh
const std::vector<uint8_t> kBytes = {0x00, 0x7F, 0x80, 0xFF};

// The card plays at the divisor's rate, whatever rate the divisor was
// worked out for, and interrupts each time counter 1 has counted its
// transfers: words on a 16-bit channel, bytes on an 8-bit one.
TEST_F(Pas16Test, PlaysAtTheDivisorsRateAndInterruptsEveryCount) {
  struct Case {
    const char* what;
    uint16_t port;
    int irq, dma;
    uint16_t divisor;
    bool slow_clock;
    uint8_t config2, cross;
    std::vector<uint8_t> pattern;
    int frame_rate;  // as the sink is told
    double frames_per_second;
    int values_per_count;  // sample values between two interrupts
    std::vector<Frame> frames;
  };
  const uint16_t count = 0x1000;
  // clang-format off
  const Case cases[] = {
      {"16-bit stereo, channel 5, 22,222 Hz asked", 0x388, 10, 5, 26, false, 0x04, 0xD9, kWords, 22946,
       1193180.0 / 52, count, {{0x1234, -0x8000}, {0x7FFF, -1}}},
      {"16-bit stereo on the 8-bit channel 1", 0x388, 7, 1, 26, false, 0x04, 0xD9, kWords, 22946,
       1193180.0 / 52, count / 2, {{0x1234, -0x8000}, {0x7FFF, -1}}},
      {"card at 288h, channel 7, IRQ 11", 0x288, 11, 7, 54, false, 0x04, 0xD9, kWords, 11048,
       1193180.0 / 108, count, {{0x1234, -0x8000}, {0x7FFF, -1}}},
      {"8-bit unsigned mono, channel 3, 1.008 MHz", 0x388, 5, 3, 63, true, 0x00, 0xF9, kBytes, 16000,
       16000, count, {{-0x8000, -0x8000}, {-0x0100, -0x0100}, {0, 0}, {0x7F00, 0x7F00}}},
      {"8-bit samples on the word channel 6: two a word", 0x388, 10, 6, 26, false, 0x00, 0xD9, kBytes, 22946,
       1193180.0 / 52, 2 * count, {{-0x8000, -0x0100}, {0, 0x7F00}}},
      {"16-bit with the sign bit inverted", 0x388, 10, 5, 26, false, 0x14, 0xD9, kWords, 22946,
       1193180.0 / 52, count, {{-0x6DCC, 0x0000}, {-1, 0x7FFF}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine();
    ProAudioSpectrum& pas = add_card(c.port, c.irq, c.dma);
    fill_ring(c.pattern, 8192);
    reset_card();
    program_dma(c.dma, kRing, 8192);
    if (c.slow_clock) set(0x838A, 0x02);
    const Nanos t0 = pc().clock().now();
    start(c.divisor, count, c.config2, c.cross);
    EXPECT_TRUE(pas.playing());

    const double clock = c.slow_clock ? 1008000.0 : 1193180.0;
    const Nanos period = Nanos(std::llround(c.values_per_count * c.divisor * 1e9 / clock));
    pc().run_until(t0 + period - 50 * kMicrosecond);
    EXPECT_TRUE(irq_times.empty());
    pc().run_until(t0 + period + 50 * kMicrosecond);
    ASSERT_EQ(irq_times.size(), 1u);
    EXPECT_NEAR(double(irq_times[0] - t0), double(period), 25e3);
    EXPECT_EQ(get(0x0B89) & 0x08, 0x08);

    // Not cleared: the line stays high, no new interrupt.
    pc().run_until(t0 + 2 * period + 50 * kMicrosecond);
    EXPECT_EQ(irq_times.size(), 1u);
    set(0x0B89, get(0x0B89));  // what the handler does
    EXPECT_EQ(get(0x0B89) & 0x08, 0x00);
    pc().run_until(t0 + 3 * period + 50 * kMicrosecond);
    ASSERT_EQ(irq_times.size(), 2u) << "the counter reloads by itself";
    EXPECT_NEAR(double(irq_times[1] - t0), double(3 * period), 25e3);

    EXPECT_EQ(sink.format, (AudioFormat{c.frame_rate, 2, 16}));
    ASSERT_GE(sink.frames.size(), c.frames.size());
    for (size_t i = 0; i < sink.frames.size(); ++i)
      ASSERT_EQ(sink.frames[i], c.frames[i % c.frames.size()]) << "frame " << i;
    set(0x0B89, 0x00);  // any write lets the engine catch up to now
    const double seconds = double(pc().clock().now() - t0) / 1e9;
    EXPECT_NEAR(double(sink.frames.size()), seconds * c.frames_per_second, 1.0);
  }
}

// The engine runs only with the PCM engine, DMA and output enabled and
// the timer's gate open; the driver's reset stops it and nothing more
// reaches the DAC.
TEST_F(Pas16Test, ResetStopsTheEngine) {
  ProAudioSpectrum& pas = add_card(0x388, 10, 5);
  fill_ring(kWords, 8192);
  reset_card();
  program_dma(5, kRing, 8192);
  start(26, 0xFFF0, 0x04, 0x99);
  run_for(10 * kMillisecond);
  EXPECT_FALSE(pas.playing()) << "99h: the PCM engine is off";
  EXPECT_TRUE(sink.frames.empty());
  set(0x0F8A, 0xD9);
  run_for(10 * kMillisecond);
  EXPECT_TRUE(pas.playing());
  EXPECT_NEAR(double(sink.frames.size()), 0.01 * 1193180 / 52, 1.0);
  reset_card();
  EXPECT_FALSE(pas.playing());
  const size_t frames = sink.frames.size();
  run_for(100 * kMillisecond);
  EXPECT_EQ(sink.frames.size(), frames);
  EXPECT_EQ(get(0x0B8B) & 0x0C, 0);
  EXPECT_EQ(get(0x0B89), 0);
}

// With its enable bit clear the buffer counter still flags its status but
// the card's line stays low; a write clears only the bits written as 1.
TEST_F(Pas16Test, InterruptOnlyWhenEnabled) {
  add_card(0x388, 10, 5);
  reset_card();
  program_dma(5, kRing, 8192);
  start(26, 0x0100, 0x04, 0xD9);
  set(0x0B8B, uint8_t(get(0x0B8B) & ~0x08));
  run_for(30 * kMillisecond);
  EXPECT_TRUE(irq_times.empty());
  EXPECT_EQ(get(0x0B89) & 0x0C, 0x0C) << "buffer counter and sample tick flagged";
  set(0x0B89, 0x04);
  EXPECT_EQ(get(0x0B89) & 0x08, 0x08);
  set(0x0B8B, uint8_t(get(0x0B8B) | 0x08));
  run_for(1 * kMillisecond);
  EXPECT_EQ(irq_times.size(), 1u) << "enabling a pending source raises the line";
}

// The output mute bit of the filter control and the MVA508's PCM input
// level (1Fh = 0 dB, 2 dB a step; both sides, or one).
TEST_F(Pas16Test, MuteAndPcmLevel) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, uint8_t>> mixer;
    uint8_t filter;
    double left_db, right_db;  // NAN: silent
  };
  const Case cases[] = {
      {"full", {}, 0xE1, 0, 0},
      {"muted", {}, 0xC1, NAN, NAN},
      {"PCM at its lowest", {{0x95, 0x00}}, 0xE1, -62, -62},
      {"left only -10 dB", {{0xB5, 0x1A}}, 0xE1, -10, 0},
      {"right only -20 dB", {{0xD5, 0x15}}, 0xE1, 0, -20},
      {"recording mixer untouched", {{0x95, 0x20}}, 0xE1, 0, 0},
      {"another input untouched", {{0x94, 0x00}}, 0xE1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine();
    add_card(0x388, 10, 5);
    fill_ring({0x00, 0x40}, 8192);  // 4000h
    reset_card();
    for (auto [select, value] : c.mixer) mixer(select, value);
    program_dma(5, kRing, 8192);
    start(26, 0xFFF0, 0x04, 0xD9);
    set(0x0B8A, c.filter);
    run_for(5 * kMillisecond);
    ASSERT_FALSE(sink.frames.empty());
    const Frame f = sink.frames.back();
    auto expected = [](double db) { return std::isnan(db) ? 0.0 : 16384 * std::pow(10.0, db / 20); };
    EXPECT_NEAR(f.left, expected(c.left_db), 1.0);
    EXPECT_NEAR(f.right, expected(c.right_db), 1.0);
  }
}

// The engine alternates left and right from a fresh start each time it is
// enabled, and the counter reads back what it has left to count.
TEST_F(Pas16Test, SidesStartLeftAndTheCounterReadsBack) {
  add_card(0x388, 10, 5);
  fill_ring(kWords, 8192);
  reset_card();
  program_dma(5, kRing, 8192);
  start(26, 0x1000, 0x04, 0xD9);
  run_for(990 * kMicrosecond);  // 45 values: a left one waits for its right
  set(0x0F8A, 0x99);
  program_dma(5, kRing, 8192);
  set(0x0F8A, 0x99);
  set(0x0F8A, 0xD9);
  run_for(1 * kMillisecond);
  ASSERT_GT(sink.frames.size(), 40u);
  for (size_t i = 0; i < sink.frames.size(); ++i)
    ASSERT_TRUE(sink.frames[i] == (Frame{0x1234, -0x8000}) || sink.frames[i] == (Frame{0x7FFF, -1})) << i;
  set(0x138B, 0x40);  // latch counter 1
  uint16_t left = uint16_t(get(0x1389) | (get(0x1389) << 8));
  EXPECT_GE(left, 0x1000 - 92);
  EXPECT_LE(left, 0x1000 - 89);
}

// QV_AUDIO=wav: 16-bit stereo at the rate the divisor gives, the same
// bytes every run.
TEST_F(Pas16Test, WavFileIsSixteenBitStereoAtTheDivisorsRate) {
  auto render = [&](const std::string& path) {
    fresh_machine();
    std::string error;
    auto wav = host::WavSink::create(path, error);
    EXPECT_TRUE(wav) << error;
    pc().set_audio_sink(wav.get());
    add_card(0x388, 10, 5);
    for (uint32_t i = 0; i < 8192; ++i) pc().memory().write8(kRing + i, uint8_t(i * 7 + (i >> 5)));
    reset_card();
    program_dma(5, kRing, 8192);
    start(26, 0xFFF0, 0x04, 0xD9);
    run_for(300 * kMillisecond);
    EXPECT_EQ(wav->finish(), "");
    pc().set_audio_sink(nullptr);
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  const std::string dir = ::testing::TempDir();
  std::string first = render(dir + "pas_a.wav");
  std::string second = render(dir + "pas_b.wav");
  ASSERT_GT(first.size(), 44u);
  auto u16 = [&](size_t at) { return unsigned(uint8_t(first[at]) | (uint8_t(first[at + 1]) << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  EXPECT_EQ(u16(22), 2u);
  EXPECT_EQ(u32(24), 22946u);
  EXPECT_EQ(u16(34), 16u);
  EXPECT_NEAR(double(first.size() - 44) / 4, 0.3 * 1193180 / 52, 2);
  EXPECT_TRUE(first == second);
  std::remove((dir + "pas_a.wav").c_str());
  std::remove((dir + "pas_b.wav").c_str());
}

}  // namespace
}  // namespace machine
